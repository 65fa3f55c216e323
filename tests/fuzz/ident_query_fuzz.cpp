// The ident server's query handling: the input is a query sent whole by a
// real client to a real nwIDENTD on loopback, which answers and closes.
//
// Checked against a second reading: the reply on the wire is the query
// with its line end taken off (the first CR LF pair, then the first
// remaining CR, LF and NUL, each found by a scan of its own here) followed
// by " : USERID : ", the system, " : ", the user id and CR LF, and
// SentReply carries that line without its line end and outer spaces.
#include "FuzzCheck.h"

#include "norvane5/MessageLoop.h"
#include "norvane5/nwIDENTD.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLargestQuery = 1000;  // arrives as one read on loopback

// Index of the first occurrence of `what` at or after nothing removed yet.
std::string WithoutFirst(const std::string& text, const char* what, std::size_t size) {
  for (std::size_t i = 0; i + size <= text.size(); ++i) {
    bool here = true;
    for (std::size_t k = 0; k < size; ++k) here = here && text[i + k] == what[k];
    if (here) return text.substr(0, i) + text.substr(i + size);
  }
  return text;
}

std::string Line(const std::string& text) {
  std::string t = WithoutFirst(text, "\r\n", 2);
  t = WithoutFirst(t, "\r", 1);
  t = WithoutFirst(t, "\n", 1);
  return WithoutFirst(t, "\0", 1);
}

std::string WithoutOuterSpaces(const std::string& text) {
  std::size_t first = 0, last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return text.substr(first, last - first);
}

struct Server {
  Server() {
    // A port of our own: bound with address reuse but not listening, so the
    // server (which reuses addresses too) can listen there and nobody else.
    reserve = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(reserve, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(reserve, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(reserve, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ident = nwIDENTD::New();
    ident->Port(std::to_string(port));
    ident->System("UNIX");
    ident->UserID("fuzz");
    sub = ident->SentReply.Connect([this](std::string& sent) { replies.push_back(sent); });
    ident->IDStart();
  }

  int reserve = -1;
  uint16_t port = 0;
  std::shared_ptr<nwIDENTD> ident;
  std::vector<std::string> replies;
  nw::Subscription sub;
};

// Everything the server sends until it closes, the library's loop running.
bool ReadToClose(int fd, std::string& got) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (errno != EAGAIN) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {nw::MessageLoopFd(), POLLIN, 0}};
    ::poll(p, 2, 100);
    nw::DispatchPending();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;
  if (size == 0 || size > kLargestQuery) return 0;
  const std::string query(reinterpret_cast<const char*>(data), size);
  server.replies.clear();

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  NW_FUZZ_CHECK(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "no connection");
  NW_FUZZ_CHECK(::send(client, query.data(), query.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(size), "short send");
  std::string got;
  const bool closed = ReadToClose(client, got);
  ::close(client);

  const std::string expected = Line(query) + " : USERID : UNIX : fuzz\r\n";
  NW_FUZZ_CHECK(closed, "the server did not close after %zu bytes of reply", got.size());
  NW_FUZZ_CHECK(got == expected, "reply of %zu bytes, expected %zu", got.size(), expected.size());
  NW_FUZZ_CHECK(server.replies.size() == 1, "%zu SentReply events", server.replies.size());
  NW_FUZZ_CHECK(server.replies[0] == WithoutOuterSpaces(Line(expected)), "SentReply differs");
  return 0;
}
