// The chat client's form: logged in to the test run's chat server straight
// and through its SOCKS5 proxy, a typed line sent, Enter on an empty line,
// a second connect while connected; and against a chat server of the
// test's own, which sends chosen chunks: one line per chunk with only a
// final CR LF removed, the login lines, QUIT on close, the server's close.
#include "ChatForm.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

class OutputRecorder : public nwdemo::ChatView {
 public:
  std::string output;  // all of tS
  std::string text1;

  void AppendToOutput(const std::string& text) override { output += text; }
  std::string Text1() override { return text1; }
  void Text1(const std::string& text) override { text1 = text; }

  Lines lines() const {
    Lines all;
    std::size_t at = 0;
    for (std::size_t end; (end = output.find("\r\n", at)) != std::string::npos; at = end + 2)
      all.push_back(output.substr(at, end - at));
    EXPECT_EQ(at, output.size()) << "tS ends with CR LF";
    return all;
  }
  bool HasLine(const std::function<bool(const std::string&)>& match) const {
    const Lines all = lines();
    return std::any_of(all.begin(), all.end(), match);
  }
  bool Welcomed() const {
    return HasLine([](const std::string& l) { return l.find(" 001 ") != std::string::npos; });
  }
};

using nwtest::PumpUntil;

// A chat server of the test's own on `address` port 6667 (the client's
// fixed port; each test takes an address of its own): takes one client,
// sends what the test says, and keeps what the client sent.
class OwnChatServer {
 public:
  explicit OwnChatServer(const char* address) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(6667);
    ::inet_pton(AF_INET, address, &where.sin_addr);
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                 ::listen(listener_, 4) == 0;
  }
  ~OwnChatServer() {
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }

  bool listening() const { return listening_; }
  // Waits for the client.
  bool Accept() {
    return PumpUntil(
        [&] {
          client_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          return client_ >= 0;
        },
        listener_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Waits until what the client sent holds `text`.
  bool AwaitReceived(const std::string& text) {
    return PumpUntil([&] { return (Read(), received.find(text) != std::string::npos); }, client_);
  }
  // Waits until the client has closed its side.
  bool AwaitClose() { return PumpUntil([&] { return Read(); }, client_); }
  void Close() {
    ::close(client_);
    client_ = -1;
  }

  std::string received;

 private:
  // Takes what has arrived; true once the client has closed.
  bool Read() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(client_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int listener_ = -1;
  int client_ = -1;
  bool listening_ = false;
};

// A client of the test run's chat server, to ask it who is on. The server
// drops a client that has gone only once it reads the client's last
// commands, and it reads a busy client's commands slowly (flood control):
// the next test's client, with the same first nick name, waits for that.
class ServerProbe {
 public:
  ServerProbe() {
    const std::string peer = std::getenv("NW_TEST_IRC");
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(std::stoi(peer.substr(peer.find(':') + 1))));
    ::inet_pton(AF_INET, peer.substr(0, peer.find(':')).c_str(), &where.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    Send("NICK nwprobe" + std::to_string(::getpid()) + "\r\nUSER probe 0 * :probe\r\n");
  }
  ~ServerProbe() { ::close(fd_); }

  // True once the server knows none of `nicks` (at most 20 s).
  bool AwaitGone(const std::vector<std::string>& nicks) {
    if (!connected_ || NextLine(" 001 ").empty()) return false;
    std::string ison = "ISON";
    for (const std::string& nick : nicks) ison += " " + nick;
    for (int ask = 0; ask < 20; ++ask) {
      Send(ison + "\r\n");
      const std::string reply = NextLine(" 303 ");
      if (reply.empty()) return false;
      if (reply.back() == ':') return true;  // nobody of them on
      nwtest::PumpFor(500ms);
    }
    return false;
  }

 private:
  void Send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // The next line holding `text`, without its CR LF; "" when none came.
  std::string NextLine(const std::string& text) {
    std::string found;
    PumpUntil(
        [&] {
          char chunk[4096];
          for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;)
            pending_.append(chunk, static_cast<std::size_t>(n));
          for (std::size_t end; (end = pending_.find("\r\n")) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            if (line.rfind("PING ", 0) == 0) Send("PONG " + line.substr(5) + "\r\n");
            if (line.find(text) != std::string::npos) {
              found = line;
              return true;
            }
          }
          return false;
        },
        fd_, 20s);
    return found;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

class ChatFormTest : public ::testing::Test {
 protected:
  void SetUp() override { NW_REQUIRE_TEST_NAMESPACE(); }
  void TearDown() override {
    if (form) form->Unload();
    // Hands the chat server on with the nick names this test used free.
    std::vector<std::string> nicks;
    const std::regex welcome(" 001 (\\S+) ");
    for (const std::string& line : view.lines())
      if (std::smatch m; std::regex_search(line, m, welcome)) nicks.push_back(m[1]);
    if (!nicks.empty()) {
      EXPECT_TRUE(ServerProbe().AwaitGone(nicks)) << "the chat server keeps them";
    }
  }

  void Load(nwdemo::ChatHosts hosts = {}) {
    form = std::make_unique<nwdemo::ChatForm>(view, std::move(hosts));
    form->Load();
  }
  // Presses a key in the input line; what the form left of it.
  int16_t Press(int16_t key) {
    form->Text1KeyPress(key);
    return key;
  }
  std::size_t LineCount() const { return view.lines().size(); }

  // A chat server of the test's own on `address`, and the form aimed at it.
  [[nodiscard]] bool OwnServerAt(const char* address) {
    own = std::make_unique<OwnChatServer>(address);
    Load({address, "localhost", ""});
    return own->listening();
  }
  // Connects to it, straight or through the proxy, until the login is in.
  [[nodiscard]] bool LogIn(bool throughProxy = false) {
    throughProxy ? form->mnuSOCKSClick() : form->mnuConnectClick();
    return own->Accept() && own->AwaitReceived("USER - - - -\r\n");
  }

  OutputRecorder view;
  std::unique_ptr<nwdemo::ChatForm> form;
  std::unique_ptr<OwnChatServer> own;
};

// ---- the test run's chat server and SOCKS5 proxy --------------------------------

bool IsWelcome(const std::string& line) {
  return std::regex_search(line, std::regex(" 001 \\^A[0-9]{1,3} "));
}

TEST_F(ChatFormTest, ConnectLogsInStraightToTheChatServer) {
  Load();
  form->mnuConnectClick();
  ASSERT_TRUE(PumpUntil([&] { return view.Welcomed(); })) << view.output;
  const Lines lines = view.lines();
  EXPECT_EQ(lines.front(), "Socket Connected");
  EXPECT_TRUE(view.HasLine(IsWelcome)) << view.output;
  EXPECT_FALSE(view.HasLine([](const std::string& l) { return l.rfind("SOCKSDEBUG: ", 0) == 0; }));
}

TEST_F(ChatFormTest, ConnectWithSocks5LogsInThroughTheProxy) {
  Load();
  form->mnuSOCKSClick();
  ASSERT_TRUE(PumpUntil([&] { return view.Welcomed(); })) << view.output;
  const Lines lines = view.lines();
  EXPECT_EQ(lines.front(), "Socket Connected");
  // The negotiation's progress comes before anything of the chat server.
  const auto firstDebug = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("SOCKSDEBUG: ", 0) == 0;
  });
  const auto welcome = std::find_if(lines.begin(), lines.end(), IsWelcome);
  ASSERT_NE(firstDebug, lines.end()) << view.output;
  EXPECT_LT(firstDebug - lines.begin(), welcome - lines.begin());
}

TEST_F(ChatFormTest, ConnectWithTlsLogsInOnTheChatServersTlsPort) {
  const char* ca = std::getenv("NW_TEST_TLS_DIR");
  if (ca == nullptr || std::getenv("NW_TEST_IRC_TLS") == nullptr) GTEST_SKIP() << "no TLS port on the chat server";
  Load({"localhost", "localhost", std::string(ca) + "/ca.pem"});
  form->mnuTLSClick();
  ASSERT_TRUE(PumpUntil([&] { return view.Welcomed(); })) << view.output;
  const Lines lines = view.lines();
  EXPECT_EQ(lines.front(), "Socket Connected");
  // The hand-shake is through before anything of the chat server shows.
  const auto secured = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("TLS: TLSv1.3 ", 0) == 0 && l.find("CN=tls.nw.test") != std::string::npos;
  });
  const auto welcome = std::find_if(lines.begin(), lines.end(), IsWelcome);
  ASSERT_NE(secured, lines.end()) << view.output;
  EXPECT_LT(secured - lines.begin(), welcome - lines.begin());
  // Lines typed go through the TLS object as well.
  view.Text1("JOIN #nwtest");
  EXPECT_EQ(Press(13), 0);
  EXPECT_TRUE(PumpUntil([&] {
    return view.HasLine([](const std::string& l) { return l.find(" JOIN :#nwtest") != std::string::npos || l.find(" JOIN #nwtest") != std::string::npos; });
  })) << view.output;
}

TEST_F(ChatFormTest, EnterSendsTheLineAndEmptiesTheBoxAndAnEmptyLineNothing) {
  Load();
  form->mnuConnectClick();
  ASSERT_TRUE(PumpUntil([&] { return view.Welcomed(); })) << view.output;

  const std::size_t before = LineCount();
  view.text1 = "";
  EXPECT_EQ(Press(13), 0) << "Enter is swallowed";
  EXPECT_EQ(LineCount(), before) << "an empty line adds nothing";

  view.text1 = "JOIN #nwtest";
  EXPECT_EQ(Press('J'), 'J') << "other keys are left alone";
  EXPECT_EQ(LineCount(), before);
  EXPECT_EQ(Press(13), 0);
  EXPECT_EQ(view.text1, "");
  EXPECT_EQ(view.lines().at(before), "-> JOIN #nwtest");
  // The server's answer shows the line arrived.
  EXPECT_TRUE(PumpUntil([&] {
    return view.HasLine([](const std::string& l) { return l.find(" JOIN :#nwtest") != l.npos; });
  })) << view.output;
}

TEST_F(ChatFormTest, ConnectingWhileConnectedFirstClosesTheOldConnection) {
  Load();
  form->mnuConnectClick();
  ASSERT_TRUE(PumpUntil([&] { return view.Welcomed(); })) << view.output;
  const std::size_t before = LineCount();
  form->mnuSOCKSClick();
  ASSERT_GT(LineCount(), before);
  EXPECT_EQ(view.lines().at(before), "Socket Closed");
  ASSERT_TRUE(PumpUntil([&] {
    const Lines lines = view.lines();
    return std::count_if(lines.begin(), lines.end(), IsWelcome) == 2;
  })) << view.output;
  EXPECT_EQ(view.lines().at(before + 1), "Socket Connected");
}

// ---- a chat server of the test's own ------------------------------------------

struct Chunks {
  std::vector<std::string> sent;  // one chunk at a time, each shown before the next
  std::string shown;              // what tS gains
};

TEST_F(ChatFormTest, EachChunkBecomesALineWithoutItsFinalCrLf) {
  const Chunks cases[] = {
      {{"one line\r\n"}, "one line\r\n"},
      {{"half a li", "ne\r\n"}, "half a li\r\nne\r\n"},
      {{"a\r\nb\r\nc\r\n"}, "a\r\nb\r\nc\r\n"},
      {{"a\r\nb\r\nc"}, "a\r\nb\r\nc\r\n"},
      {{"cr only\r", "lf only\n"}, "cr only\r\r\nlf only\n\r\n"},
      {{"two endings\r\n\r\n"}, "two endings\r\n\r\n"},
      {{std::string("nul\0inside\x80\xff\r\n", 14)}, std::string("nul\0inside\x80\xff\r\n", 14)},
  };
  ASSERT_TRUE(OwnServerAt("127.0.5.1"));
  for (const Chunks& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sent));
    ASSERT_TRUE(LogIn());
    view.output.clear();
    for (const std::string& chunk : c.sent) {
      const std::size_t before = view.output.size();
      own->Send(chunk);
      ASSERT_TRUE(PumpUntil([&] { return view.output.size() > before; }));
    }
    EXPECT_EQ(view.output, c.shown);
    own->Close();
    ASSERT_TRUE(PumpUntil([&] { return view.output.find("Socket Closed") != std::string::npos; }));
  }
}

TEST_F(ChatFormTest, AChunkOfOnlyCrLfShowsNothing) {
  ASSERT_TRUE(OwnServerAt("127.0.5.2"));
  ASSERT_TRUE(LogIn());
  view.output.clear();
  own->Send("\r\n");
  own->Send("next\r\n");  // arrives as a chunk of its own, or with the first
  ASSERT_TRUE(PumpUntil([&] { return view.output.find("next") != std::string::npos; }));
  EXPECT_TRUE(view.output == "next\r\n" || view.output == "\r\nnext\r\n") << view.output;
  EXPECT_EQ(view.output.rfind("\r\n\r\n"), std::string::npos) << "no empty line of its own";
}

TEST_F(ChatFormTest, TheLoginIsANickAndAUserLine) {
  ASSERT_TRUE(OwnServerAt("127.0.5.3"));
  ASSERT_TRUE(LogIn());
  EXPECT_TRUE(std::regex_match(own->received,
                               std::regex("NICK \\^A[0-9]{1,3}\r\nUSER - - - -\r\n")))
      << own->received;
  EXPECT_EQ(view.lines(), Lines{"Socket Connected"});
}

TEST_F(ChatFormTest, ClosingTheWindowSaysQuitAndThenCloses) {
  ASSERT_TRUE(OwnServerAt("127.0.5.4"));
  ASSERT_TRUE(LogIn());
  own->received.clear();
  form->Unload();
  form.reset();
  ASSERT_TRUE(own->AwaitClose());
  EXPECT_EQ(own->received, "QUIT SOCKS5 says *pfft*\r\n");
  EXPECT_EQ(view.lines().back(), "Socket Closed");
}

// Nothing listens on 127.0.5.7's port 6667: the connect fails, straight
// (the TCP object's Error) or at the proxy (the SOCKS5 object's error,
// which closes the connection to the proxy), and no error text shows.
TEST_F(ChatFormTest, AFailedConnectShowsNoError) {
  Load({"127.0.5.7", "localhost", ""});
  form->mnuConnectClick();
  nwtest::PumpFor(300ms);
  EXPECT_EQ(view.output, "");
  form->mnuSOCKSClick();
  ASSERT_TRUE(PumpUntil([&] { return view.output.find("Socket Closed") != std::string::npos; }));
  for (const std::string& line : view.lines())
    EXPECT_TRUE(line == "Socket Connected" || line == "Socket Closed" ||
                line.rfind("SOCKSDEBUG: ", 0) == 0)
        << line;
}

TEST_F(ChatFormTest, ClosingTheWindowUnconnectedSendsNothing) {
  Load();
  form->Unload();
  form.reset();
  EXPECT_EQ(view.output, "");
}

TEST_F(ChatFormTest, TheServerClosingShowsSocketClosed) {
  ASSERT_TRUE(OwnServerAt("127.0.5.5"));
  ASSERT_TRUE(LogIn());
  own->Send("bye\r\n");
  own->Close();
  ASSERT_TRUE(PumpUntil([&] { return view.lines().size() == 3; }));
  EXPECT_EQ(view.lines(), (Lines{"Socket Connected", "bye", "Socket Closed"}));
}

// Through the proxy to the test's own server: the login and then the
// server's chunks pass as they are, after the negotiation.
TEST_F(ChatFormTest, ThroughTheProxyChunksArriveAsSent) {
  ASSERT_TRUE(OwnServerAt("127.0.5.6"));
  ASSERT_TRUE(LogIn(true));
  EXPECT_TRUE(std::regex_match(own->received,
                               std::regex("NICK \\^A[0-9]{1,3}\r\nUSER - - - -\r\n")));
  const std::size_t before = view.output.size();
  own->Send("x\r\ny\r\n");
  ASSERT_TRUE(PumpUntil([&] { return view.output.size() > before; }));
  EXPECT_EQ(view.output.substr(before), "x\r\ny\r\n");
}

}  // namespace
