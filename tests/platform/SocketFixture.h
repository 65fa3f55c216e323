// Shared pieces of the socket tests: a Winsock session per test, sockets
// that close themselves, loopback addresses, connected pairs, and the
// notifications a recording window received for a socket.
#pragma once

#include "WindowFixture.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nwtest {

constexpr int32_t kSocketMsg = 17475;
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network byte order

// Starts Winsock for the fixture's lifetime.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::WSADATA data{};
    ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
    tlsLog.Clear();
  }
  void TearDown() override { EXPECT_EQ(win::WSACleanup(), 0); }
};

// A socket handle closed when the object goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(win::SOCKET s) : s_(s) {}
  Socket(Socket&& other) noexcept : s_(std::exchange(other.s_, win::INVALID_SOCKET)) {}
  Socket& operator=(Socket&& other) noexcept {
    Close();
    s_ = std::exchange(other.s_, win::INVALID_SOCKET);
    return *this;
  }
  ~Socket() { Close(); }

  static Socket Tcp() { return Socket(win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP)); }
  static Socket Udp() { return Socket(win::socket(win::WS_AF_INET, win::WS_SOCK_DGRAM, win::WS_IPPROTO_UDP)); }

  win::SOCKET get() const { return s_; }
  bool valid() const { return s_ != win::INVALID_SOCKET; }
  win::SOCKET release() { return std::exchange(s_, win::INVALID_SOCKET); }
  void Close() {
    if (s_ != win::INVALID_SOCKET) win::closesocket(std::exchange(s_, win::INVALID_SOCKET));
  }

 private:
  win::SOCKET s_ = win::INVALID_SOCKET;
};

inline win::SOCKADDR_IN Address(uint32_t address, uint16_t port) {
  win::SOCKADDR_IN a{};
  a.sin_family = win::WS_AF_INET;
  a.sin_port = win::htons(port);
  a.sin_addr.s_addr = address;
  return a;
}

inline const win::SOCKADDR* Raw(const win::SOCKADDR_IN& a) { return reinterpret_cast<const win::SOCKADDR*>(&a); }

inline int BindLoopback(win::SOCKET s, uint16_t port = 0) {
  const auto a = Address(kLoopback, port);
  return win::bind(s, Raw(a), sizeof a);
}

// The local port of a bound socket (host order), 0 when it has none.
inline uint16_t LocalPort(win::SOCKET s) {
  win::SOCKADDR_IN a{};
  int len = sizeof a;
  if (win::getsockname(s, reinterpret_cast<win::SOCKADDR*>(&a), &len) != 0) return 0;
  return win::ntohs(a.sin_port);
}

inline int ConnectLoopback(win::SOCKET s, uint16_t port) {
  const auto a = Address(kLoopback, port);
  return win::connect(s, Raw(a), sizeof a);
}

// A blocking listener on 127.0.0.1 and a port chosen by the system.
inline Socket Listener(int backlog = 8) {
  Socket l = Socket::Tcp();
  EXPECT_TRUE(l.valid());
  EXPECT_EQ(BindLoopback(l.get()), 0);
  EXPECT_EQ(win::listen(l.get(), backlog), 0);
  return l;
}

// A port on which nothing listens: bound, so no one else takes it, but
// never listening, so a connect to it is refused.
inline Socket RefusingPort(uint16_t* port) {
  Socket s = Socket::Tcp();
  EXPECT_EQ(BindLoopback(s.get()), 0);
  *port = LocalPort(s.get());
  return s;
}

// Sends all of it on a blocking socket.
inline bool SendAll(win::SOCKET s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = win::send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One notification as WSAAsyncSelect posts it.
struct Note {
  int32_t event;
  int32_t error;
  bool operator==(const Note&) const = default;
};

inline void PrintTo(const Note& n, std::ostream* os) { *os << "{event " << n.event << ", error " << n.error << "}"; }

// The notifications about socket s delivered to this thread's recording
// windows with message msg, in delivery order.
inline std::vector<Note> NotesFor(win::SOCKET s, int32_t msg = kSocketMsg) {
  std::vector<Note> notes;
  for (const Delivered& d : tlsLog.seen) {
    if (d.msg == msg && d.wParam == s)
      notes.push_back({d.lParam & 0xFFFF, static_cast<int32_t>(static_cast<uint32_t>(d.lParam) >> 16)});
  }
  return notes;
}

inline int CountOf(win::SOCKET s, int32_t event, int32_t msg = kSocketMsg) {
  int n = 0;
  for (const Note& note : NotesFor(s, msg)) n += note.event == event;
  return n;
}

}  // namespace nwtest
