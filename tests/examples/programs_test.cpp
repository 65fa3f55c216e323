// Each example program started as a process, its output read and, for the
// server, talked to over loopback with plain sockets.
#include "support/Pump.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Runs the example programs as child processes and compares their output lines and exit statuses
// with what is expected. Program owns a child and the read end of its output pipe: ReadLine takes
// one line, from which the echo server tests learn the port, and Finish collects the remaining
// lines and reaps the child. Echo clients use ConnectTo and ReadExactly, while the proxy tests put
// a GreetingTarget thread behind the proxy as the far end. The addresses of proxies, the TLS
// server and the blackhole come from NW_TEST_ environment variables, which the tests check before
// use.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A started program with its standard output on a pipe.
class Program {
 public:
  // If the pipe or the spawn fails, pid_ stays or becomes -1 and started() is false. The first
  // argument has to be a path, because posix_spawn does not search PATH.
  explicit Program(std::vector<std::string> argv) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child: the pipe's write end becomes its standard output, and the
    // read end, which only the parent uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which live until the constructor returns; the
    // list must end in a null.
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's copy of the write end is closed by now. If it stayed open, read would never
    // report the end of the output after the program has gone.
    out_ = out[0];
  }
  // A program that Finish has not reaped, such as the echo server, is killed here and waited for,
  // so that neither a running process nor a zombie outlives the test.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // Output up to and with the next line end ("" when none came in time).
  std::string ReadLine(std::chrono::milliseconds limit = 10s) {
    // One deadline covers the whole line, however many pieces it arrives in.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // A single read can bring several lines. What follows the first line end stays in pending_
      // and is served by later calls before the pipe is read again.
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      // Less than a whole millisecond left is cut to 0 and counts as too late. A timeout, a failed
      // poll, an error and the end of the output all give "", which a real line cannot be since it
      // keeps its line end.
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Every line until the program ends, and its exit status (-1 when it had
  // to be stopped).
  int Finish(std::vector<std::string>& lines, std::chrono::milliseconds limit = 20s) {
    // The limit applies to each line afresh, not to the whole run. Text after the last line end is
    // not added to lines.
    for (std::string line; !(line = ReadLine(limit)).empty();) lines.push_back(line);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    // Tells the destructor to leave the process number alone: once reaped, it may belong to
    // another process.
    exited_ = true;
    // A program ended by a signal has no exit status and gives -1, which no expected status
    // equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string pending_;
};

// A client of 127.0.0.1:port, or of [::1]:port.
int ConnectTo(int port, bool inet6 = false) {
  const int fd = ::socket(inet6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 to6{};
  to6.sin6_family = AF_INET6;
  to6.sin6_port = htons(static_cast<uint16_t>(port));
  to6.sin6_addr = in6addr_loopback;
  // Both addresses are filled in above, and inet6 picks the one that matches the socket's family.
  // On failure the caller gets -1 and has nothing to close.
  const int rc = inet6 ? ::connect(fd, reinterpret_cast<sockaddr*>(&to6), sizeof to6)
                       : ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// TCP may deliver the bytes in any number of pieces, so reading goes on until count is reached. A
// wait of ten seconds without data, an error or the end of the connection stops it early, and the
// short result makes the caller's comparison fail.
std::string ReadExactly(int fd, size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char chunk[4096];
    // Asks for no more than is still missing, so bytes beyond count stay in the socket for the
    // next call.
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// --help prints the usage and ends at once, whatever else the command line
// holds; the server does not start listening.
TEST(ExamplePrograms, HelpPrintsTheUsageAndEnds) {
  const struct {
    const char* program;
    const char* usage;
  } table[] = {
      {NW_EXAMPLE_ECHO_SERVER, "usage: echo_server [--6|--any] [PORT]\n"},
      {NW_EXAMPLE_LOOKUP, "usage: lookup [--6|--any] NAME...\n"},
      {NW_EXAMPLE_PING, "usage: ping HOST [COUNT]\n"},
      {NW_EXAMPLE_SOCKS5_FETCH, "usage: socks5_fetch PROXY_HOST PROXY_PORT HOST PORT [USER PASSWORD]\n"},
  };
  for (const auto& row : table) {
    for (const char* help : {"--help", "-h"}) {
      // The "0" in front shows that the help option is found behind another argument; to the echo
      // server it would otherwise be a port to listen on.
      Program program({row.program, "0", help});
      ASSERT_TRUE(program.started()) << row.program;
      std::vector<std::string> lines;
      EXPECT_EQ(program.Finish(lines, 5s), 0) << row.program << " " << help;
      // The help text has two lines, of which only the first is compared.
      ASSERT_EQ(lines.size(), 2u) << row.program << " " << help;
      EXPECT_EQ(lines[0], row.usage);
    }
  }
}

TEST(ExamplePrograms, HelloTalksToItselfAndEnds) {
  Program hello({NW_EXAMPLE_HELLO});
  ASSERT_TRUE(hello.started());
  std::vector<std::string> lines;
  ASSERT_EQ(hello.Finish(lines), 0);
  ASSERT_EQ(lines.size(), 2u);
  // rfind with start position 0 tests for a prefix. The port after the colon differs from run to
  // run and is left out.
  EXPECT_EQ(lines[0].rfind("connection from 127.0.0.1:", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "received: hello, norvane5\n");
}

TEST(ExamplePrograms, EchoServerAnswersEveryClientWithItsOwnBytes) {
  // Port 0 lets the system choose a free one, so the real number has to be read from the server's
  // first line.
  Program server({NW_EXAMPLE_ECHO_SERVER, "0"});
  ASSERT_TRUE(server.started());
  const std::string first = server.ReadLine();
  int port = 0;
  ASSERT_EQ(std::sscanf(first.c_str(), "listening on %d", &port), 1) << first;

  std::vector<int> clients;
  // All five connect before the first one sends, so the server has to hold them side by side.
  for (int i = 0; i < 5; ++i) clients.push_back(ConnectTo(port));
  for (size_t i = 0; i < clients.size(); ++i) {
    ASSERT_GE(clients[i], 0);
    // The length grows with the client: client 0 sends 8 bytes, client 4 sends 7 + 20000 + 1 =
    // 20008, which ReadExactly needs at least five reads of 4096 to gather.
    const std::string line = "line " + std::to_string(i) + " " + std::string(i * 5000, 'x') + "\n";
    ASSERT_EQ(::write(clients[i], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of characters.
    EXPECT_TRUE(ReadExactly(clients[i], line.size()) == line) << "client " << i;
  }
  // A client that goes leaves the others served.
  ::close(clients[0]);
  const std::string again = "again\n";
  ASSERT_EQ(::write(clients[4], again.data(), again.size()), static_cast<ssize_t>(again.size()));
  EXPECT_EQ(ReadExactly(clients[4], again.size()), again);
  // Starts at 1 because client 0 is already closed; its descriptor number could have been given
  // out again.
  for (size_t i = 1; i < clients.size(); ++i) ::close(clients[i]);
}

TEST(ExamplePrograms, LookupAnswersEveryNameOnce) {
  NW_REQUIRE_TEST_NAMESPACE();
  Program lookup({NW_EXAMPLE_LOOKUP, "target.nw.test", "nosuch.nw.test", "multi.nw.test"});
  ASSERT_TRUE(lookup.started());
  std::vector<std::string> lines;
  EXPECT_EQ(lookup.Finish(lines), 1);  // one name did not resolve
  // The answers may arrive in any order, so the lines are sorted to match the alphabetical list
  // below.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "multi.nw.test: 127.0.1.1 (multi.nw.test)\n",
                       "nosuch.nw.test: error 11001: Host not found\n",
                       "target.nw.test: 127.0.1.10 (target.nw.test)\n",
                   }));
}

TEST(ExamplePrograms, LookupAsksForIPv6WhenTold) {
  NW_REQUIRE_TEST_NAMESPACE();
  Program lookup({NW_EXAMPLE_LOOKUP, "--any", "dual.nw.test", "target.nw.test"});
  ASSERT_TRUE(lookup.started());
  std::vector<std::string> lines;
  EXPECT_EQ(lookup.Finish(lines), 0);
  std::sort(lines.begin(), lines.end());
  // With --any a name may be answered from either family: dual.nw.test gives an IPv6 address,
  // target.nw.test still its IPv4 one.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "dual.nw.test: ::1 (dual.nw.test)\n",
                       "target.nw.test: 127.0.1.10 (target.nw.test)\n",
                   }));
}

TEST(ExamplePrograms, EchoServerTakesBothKindsOfClientWhenTold) {
  Program server({NW_EXAMPLE_ECHO_SERVER, "--any", "0"});
  ASSERT_TRUE(server.started());
  const std::string first = server.ReadLine();
  int port = 0;
  ASSERT_EQ(std::sscanf(first.c_str(), "listening on %d", &port), 1) << first;
  // Both clients use the same port of the same server process, first over IPv4 and then over IPv6.
  for (const bool inet6 : {false, true}) {
    const int client = ConnectTo(port, inet6);
    ASSERT_GE(client, 0) << (inet6 ? "IPv6" : "IPv4");
    const std::string line = inet6 ? "six\n" : "four\n";
    // MSG_NOSIGNAL turns a connection the server has closed into a failed assertion; without it
    // SIGPIPE could end the whole test process.
    ASSERT_EQ(::send(client, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(ReadExactly(client, line.size()), line);
    ::close(client);
  }
}

TEST(ExamplePrograms, PingReportsEachEchoAndWhatWasNotAnswered) {
  NW_REQUIRE_TEST_NAMESPACE();
  const char* blackhole = std::getenv("NW_TEST_BLACKHOLE");
  // Has to come before the table, which builds a std::string from this pointer.
  ASSERT_NE(blackhole, nullptr);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> starts;  // how each line begins
  };
  // The unknown name is given a count of 3 but one line is expected: after the failed lookup
  // nothing is pinged. A failed lookup and an unanswered echo both end with status 1.
  const Case cases[] = {
      {{"127.0.0.1", "2"}, 0, {"Reply from 127.0.0.1: bytes=4 ", "Reply from 127.0.0.1: bytes=4 "}},
      {{"target.nw.test", "1"}, 0, {"Reply from 127.0.1.10: bytes=4 "}},  // looked up, then pinged
      {{"nosuch.nw.test", "3"}, 1, {"nosuch.nw.test: error 11001: Host not found"}},
      {{blackhole, "1"}, 1, {std::string(blackhole) + ": error 11003: "}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{NW_EXAMPLE_PING};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Program ping(argv);
    ASSERT_TRUE(ping.started());
    std::vector<std::string> lines;
    EXPECT_EQ(ping.Finish(lines), c.status) << c.args[0];
    ASSERT_EQ(lines.size(), c.starts.size()) << c.args[0];
    // Only the start of each line is fixed by the table; whatever follows it is not checked.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.starts[i], 0), 0u) << lines[i];
  }
}

// A target that greets whoever connects with one line, on a thread of its
// own: the program under test runs in another process.
class GreetingTarget {
 public:
  // Serves a single connection. The greeting must have at least five characters, since it is sent
  // as the first five and then the rest. If the setup fails, no thread starts and port() gives
  // "0".
  explicit GreetingTarget(std::string greeting) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The address is bound with port 0, so the system picks one, and getsockname writes it back
    // into the same structure for port_.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return;
    port_ = ntohs(at.sin_port);
    greeter_ = std::thread([this, greeting = std::move(greeting)] {
      pollfd p{fd_, POLLIN, 0};
      // Bounds the wait for a connection to 20 seconds, so a program that never connects cannot
      // keep the thread for ever.
      if (::poll(&p, 1, 20000) <= 0) return;
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      // In two pieces, so that the line has to be gathered.
      (void)!::write(peer, greeting.data(), 5);
      ::usleep(20000);
      (void)!::write(peer, greeting.data() + 5, greeting.size() - 5);
      char drain[64];
      // Reads and drops what arrives until the peer ends the connection, so the target is not the
      // side that closes first.
      while (::read(peer, drain, sizeof drain) > 0) {
      }
      ::close(peer);
    });
  }
  // On Linux, shutting down the listening socket wakes a thread still waiting in poll. The
  // descriptor is closed only after the join, so the thread never works on a closed or reused
  // number.
  ~GreetingTarget() {
    ::shutdown(fd_, SHUT_RDWR);
    if (greeter_.joinable()) greeter_.join();
    ::close(fd_);
  }
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread greeter_;
};

// HOST:PORT of a peer the test run started, split.
std::vector<std::string> PeerAddress(const char* variable) {
  const char* value = std::getenv(variable);
  // An unset variable gives an empty list, which the callers' check for two entries catches before
  // they index it.
  if (value == nullptr) return {};
  const std::string text = value;
  const auto colon = text.rfind(':');
  return {text.substr(0, colon), text.substr(colon + 1)};
}

TEST(ExamplePrograms, Socks5FetchReadsALineThroughTheProxy) {
  NW_REQUIRE_TEST_NAMESPACE();
  const auto dante = PeerAddress("NW_TEST_SOCKS");
  const auto microsocks = PeerAddress("NW_TEST_SOCKS_AUTH");
  const char* user = std::getenv("NW_TEST_SOCKS_AUTH_USER");
  const char* password = std::getenv("NW_TEST_SOCKS_AUTH_PASSWORD");
  ASSERT_EQ(dante.size(), 2u) << "the test run starts Dante";
  ASSERT_EQ(microsocks.size(), 2u) << "the test run starts microsocks";
  ASSERT_TRUE(user != nullptr && password != nullptr);
  {
    GreetingTarget target("hello through the proxy\r\n");
    // Declared after target, so it is destroyed first. A program still running is then killed,
    // which ends its connection and lets the target's thread finish its read loop and be joined.
    Program fetch({NW_EXAMPLE_SOCKS5_FETCH, dante[0], dante[1], "127.0.0.1", target.port()});
    std::vector<std::string> lines;
    EXPECT_EQ(fetch.Finish(lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"hello through the proxy\r\n"}));
  }
  {
    GreetingTarget target("with a password\n");
    Program fetch({NW_EXAMPLE_SOCKS5_FETCH, microsocks[0], microsocks[1], "127.0.0.1", target.port(), user, password});
    std::vector<std::string> lines;
    EXPECT_EQ(fetch.Finish(lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"with a password\n"}));
  }
  {
    // With a wrong password no line is expected, so no GreetingTarget is started.
    Program wrong({NW_EXAMPLE_SOCKS5_FETCH, microsocks[0], microsocks[1], "127.0.0.1", "9", user, "not it"});
    std::vector<std::string> lines;
    EXPECT_EQ(wrong.Finish(lines), 1);
    EXPECT_TRUE(lines.empty());
  }
}

// One line through each kind of proxy the run starts, the proxy given as a
// URL; the last one through ALL_PROXY, as curl users give it.
TEST(ExamplePrograms, ProxyFetchReadsALineThroughEachKindOfProxy) {
  NW_REQUIRE_TEST_NAMESPACE();
  // Turns an unset variable into "", since building a std::string from a null pointer is
  // undefined.
  const auto peer = [](const char* variable) {
    const char* value = std::getenv(variable);
    return std::string(value != nullptr ? value : "");
  };
  const std::string dante = peer("NW_TEST_SOCKS");
  const std::string microsocks = peer("NW_TEST_SOCKS_AUTH");
  const std::string squid = peer("NW_TEST_HTTP_PROXY");
  const std::string tinyproxy = peer("NW_TEST_HTTP_PROXY_AUTH");
  ASSERT_FALSE(dante.empty() || microsocks.empty() || squid.empty() || tinyproxy.empty())
      << "the test run starts Dante, microsocks, squid and tinyproxy";
  const std::string socksCredentials =
      peer("NW_TEST_SOCKS_AUTH_USER") + ":" + peer("NW_TEST_SOCKS_AUTH_PASSWORD") + "@";
  const std::string httpCredentials =
      peer("NW_TEST_HTTP_PROXY_AUTH_USER") + ":" + peer("NW_TEST_HTTP_PROXY_AUTH_PASSWORD") + "@";
  for (const std::string& url : {"socks4://" + dante, "socks4a://" + dante, "socks5://" + dante,
                                 "socks5h://" + socksCredentials + microsocks, "http://" + squid,
                                 "HTTP://" + httpCredentials + tinyproxy}) {
    SCOPED_TRACE(url);
    // The greeting contains the URL, so the line read back also shows which round it belongs to.
    GreetingTarget target("through " + url + "\n");
    Program fetch({NW_EXAMPLE_PROXY_FETCH, "127.0.0.1", target.port(), url});
    std::vector<std::string> lines;
    EXPECT_EQ(fetch.Finish(lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"through " + url + "\n"}));
  }
  {
    GreetingTarget target("from the environment\n");
    ::setenv("ALL_PROXY", ("http://" + squid).c_str(), 1);
    // The child receives its copy of the environment when it is spawned, so ALL_PROXY must be set
    // before this line and can be removed right after it without affecting the program.
    Program fetch({NW_EXAMPLE_PROXY_FETCH, "127.0.0.1", target.port()});
    ::unsetenv("ALL_PROXY");
    std::vector<std::string> lines;
    EXPECT_EQ(fetch.Finish(lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"from the environment\n"}));
  }
  {
    Program refused({NW_EXAMPLE_PROXY_FETCH, "127.0.0.1", "9", "https://" + squid});
    std::vector<std::string> lines;
    EXPECT_EQ(refused.Finish(lines), 2);
    EXPECT_TRUE(lines.empty());
  }
}

TEST(ExamplePrograms, TlsFetchSendsALineAndReadsTheAnswerVerified) {
  NW_REQUIRE_TEST_NAMESPACE();
  const auto server = PeerAddress("NW_TEST_TLS");  // s_server -rev: each line back reversed, without its CR
  const auto dante = PeerAddress("NW_TEST_SOCKS");
  const char* dir = std::getenv("NW_TEST_TLS_DIR");
  ASSERT_EQ(server.size(), 2u) << "the test run starts a TLS server";
  ASSERT_EQ(dante.size(), 2u) << "the test run starts Dante";
  ASSERT_NE(dir, nullptr);
  const std::string ca = std::string(dir) + "/ca.pem";
  {
    // Only the port is taken from NW_TEST_TLS; the host is given as localhost. The server sends
    // the line back reversed, so "hello" returns as "olleh", which a plain echo could not produce.
    Program fetch({NW_EXAMPLE_TLS_FETCH, "-c", ca, "localhost", server[1], "hello"});
    std::vector<std::string> lines;
    EXPECT_EQ(fetch.Finish(lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"olleh\n"}));
  }
  {
    // The same exchange, carried through the SOCKS proxy named by -x.
    Program fetch({NW_EXAMPLE_TLS_FETCH, "-c", ca, "-x", dante[0] + ":" + dante[1], "localhost", server[1], "proxy"});
    std::vector<std::string> lines;
    EXPECT_EQ(fetch.Finish(lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"yxorp\n"}));
  }
  {
    // Without the test run's CA nothing vouches for the server.
    Program refused({NW_EXAMPLE_TLS_FETCH, "localhost", server[1], "refused"});
    std::vector<std::string> lines;
    // Besides the failing status, nothing may be printed: no answer is shown from a server that
    // could not be verified.
    EXPECT_EQ(refused.Finish(lines), 1);
    EXPECT_TRUE(lines.empty());
  }
}

}  // namespace
