// Shared pieces of the TCP tests: an event recorder that writes every
// event of an nwTCP as a short text ("StateChange(7,6)"), and plain POSIX
// peers on loopback.
#pragma once

#include "norvane5/nwTCP.h"
#include "platform/fault.h"
#include "support/EventRecord.h"
#include "support/Fd.h"
#include "support/Pump.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace nwtest {

using namespace std::chrono_literals;

inline std::string Bytes(const nw::ByteArray& bytes, std::size_t count) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Records every event of one object, in order.
class EventLog : public EventRecord {
 public:
  explicit EventLog(nwTCP& tcp) {
    subs_.push_back(tcp.Connected.Connect([this] { Add("Connected"); }));
    subs_.push_back(tcp.Closed.Connect([this] { Add("Closed"); }));
    subs_.push_back(tcp.NewSocketHandle.Connect([this](int32_t& oldHandle, int32_t& newHandle) {
      handles.emplace_back(oldHandle, newHandle);
      Add("NewSocketHandle");
    }));
    subs_.push_back(tcp.Error.Connect([this](int32_t& number, std::string& text) {
      errorTexts.push_back(text);
      Add("Error(" + std::to_string(number) + ")");
    }));
    subs_.push_back(tcp.StateChange.Connect([this](nwTCPState& newState, nwTCPState& oldState) {
      Add("StateChange(" + std::to_string(newState) + "," + std::to_string(oldState) + ")");
    }));
    subs_.push_back(tcp.SendComplete.Connect([this] { Add("SendComplete"); }));
    subs_.push_back(tcp.SendProgress.Connect([this](int32_t& sent, int32_t& remaining) {
      Add("SendProgress(" + std::to_string(sent) + "," + std::to_string(remaining) + ")");
    }));
    subs_.push_back(tcp.DataArrival.Connect(
        [this](int32_t& total) { Add("DataArrival(" + std::to_string(total) + ")"); }));
    subs_.push_back(tcp.RawDataStream.Connect(
        [this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean& oob) {
          raw.push_back(bytes);
          raw_text += Bytes(bytes, static_cast<std::size_t>(amount));
          Add("RawDataStream(" + std::to_string(amount) + (oob ? ",oob" : "") + ")");
        }));
    subs_.push_back(tcp.ConnectionRequest.Connect(
        [this](nw::Boolean&, int32_t& requestID, std::string& ip, int32_t& port) {
          requests.push_back(requestID);
          requestPeers.emplace_back(ip, port);
          Add("ConnectionRequest");
        }));
    subs_.push_back(tcp.DataUnRead.Connect([this](nw::ByteArray& bytes, int32_t& amount) {
      unread += Bytes(bytes, static_cast<std::size_t>(amount));
      unreadArrays.push_back(bytes);
      Add("DataUnRead(" + std::to_string(amount) + ")");
    }));
  }

  std::vector<std::string> errorTexts;
  std::vector<std::pair<int32_t, int32_t>> handles;
  std::vector<nw::ByteArray> raw;
  std::string raw_text;
  std::vector<int32_t> requests;
  std::vector<std::pair<std::string, int32_t>> requestPeers;
  std::string unread;
  std::vector<nw::ByteArray> unreadArrays;

 private:
  std::vector<nw::Subscription> subs_;
};

// ----------------------------------------------------------- POSIX peers --

// The port is at the same place in both families' addresses.
inline uint16_t PortOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

// ip:port as a socket address of ip's family (IPv6 when it has a colon).
inline socklen_t SocketAddressOf(const char* ip, uint16_t port, sockaddr_storage* out) {
  *out = sockaddr_storage{};
  if (std::string(ip).find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip, &a->sin6_addr);
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a->sin_addr);
  return sizeof *a;
}

// A listening socket on ip:port (port 0: any free port).
inline Fd Listen(const char* ip = "127.0.0.1", uint16_t port = 0, int backlog = 16) {
  sockaddr_storage a;
  const socklen_t length = SocketAddressOf(ip, port, &a);
  Fd fd(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd.get(), backlog) != 0)
    return Fd();
  return fd;
}

inline void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Listeners on one port of every address of multi.nw.test, so that a
// connect to the name succeeds whichever address the resolver lists first.
struct MultiListener {
  static constexpr const char* kName = "multi.nw.test";
  static constexpr const char* kAddresses[3] = {"127.0.1.1", "127.0.1.2", "127.0.1.3"};

  MultiListener() {
    fds[0] = Listen(kAddresses[0]);
    port = PortOf(fds[0].get());
    for (int i = 1; i < 3; ++i) fds[i] = Listen(kAddresses[i], port);
  }
  bool valid() const { return fds[0].valid() && fds[1].valid() && fds[2].valid(); }
  std::string Port() const { return std::to_string(port); }
  // The listener of one of the addresses; nullptr for another address.
  const Fd* For(const std::string& address) const {
    for (int i = 0; i < 3; ++i) {
      if (address == kAddresses[i]) return &fds[i];
    }
    return nullptr;
  }

  Fd fds[3];
  uint16_t port = 0;
};

// Takes one connection from a listener, pumping the library's loop meanwhile.
inline Fd AcceptFrom(const Fd& listener, std::chrono::milliseconds limit = 10s) {
  SetNonBlocking(listener.get());
  Fd peer;
  PumpUntil(
      [&] {
        peer = Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return peer.valid();
      },
      limit);
  if (peer.valid()) SetNonBlocking(peer.get());
  return peer;
}

// A plain client connected (blocking) to ip:port.
inline Fd ConnectTo(uint16_t port, const char* ip = "127.0.0.1") {
  sockaddr_storage a;
  const socklen_t length = SocketAddressOf(ip, port, &a);
  Fd fd(::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), length) != 0) return Fd();
  SetNonBlocking(fd.get());
  return fd;
}

// Sends everything from a (non-blocking) POSIX peer; while its socket is
// full the library's loop runs, so that the object at the other end reads.
inline bool SendAll(const Fd& fd, const std::string& data, int flags = 0) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd.get(), data.data() + done, data.size() - done, flags | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN) return false;
      // Wake for the library's messages and for room in the socket alike.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      for (;;) {
        pollfd p[2] = {{fd.get(), POLLOUT, 0}, {nw::MessageLoopFd(), POLLIN, 0}};
        ::poll(p, 2, 100);
        nw::DispatchPending();
        if (p[0].revents != 0) break;
        if (std::chrono::steady_clock::now() > deadline) return false;
      }
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what is there without blocking; false once the peer has closed.
inline bool ReadSome(const Fd& fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Pumps until `count` bytes have come from the POSIX peer, or it closed.
inline std::string ReadBytes(const Fd& fd, std::size_t count, std::chrono::milliseconds limit = 10s) {
  std::string got;
  PumpUntil([&] { return !ReadSome(fd, got) || got.size() >= count; }, limit);
  return got;
}

// Pumps until the POSIX peer sees the end of the stream (or a reset).
inline bool AwaitPeerClose(const Fd& fd, std::chrono::milliseconds limit = 10s) {
  std::string ignored;
  return PumpUntil([&] { return !ReadSome(fd, ignored); }, limit);
}

// An abortive close: the peer sees a reset.
inline void Reset(Fd& fd) {
  linger l{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd.Close();
}

inline std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return data;
}

inline bool IsRoot() { return ::geteuid() == 0; }

// The test run's black-hole address, where every packet is dropped.
inline const char* Blackhole() { return std::getenv("NW_TEST_BLACKHOLE"); }

// A port nothing listens on.
inline uint16_t ClosedPort() {
  Fd listener = Listen();
  return PortOf(listener.get());
}

// --------------------------------------------------------------- fixtures --

// A fresh nwTCP with its event log; the platform's fault control is reset
// around each test.
class TcpObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::fault::Reset();
    tcp = nwTCP::New();
    log = std::make_unique<EventLog>(*tcp);
  }
  void TearDown() override { win::fault::Reset(); }

  std::shared_ptr<nwTCP> tcp;
  std::unique_ptr<EventLog> log;
};

// An nwTCP client connected to a plain POSIX peer on loopback.
class ConnectedClient : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = Listen();
    ASSERT_TRUE(listener_.valid());
    tcp = nwTCP::New();
    log = std::make_unique<EventLog>(*tcp);
  }

  // Connects and takes the connection at the peer's end.
  void Connect() {
    tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener_.get())));
    ASSERT_TRUE(log->Await("Connected"));
    peer = AcceptFrom(listener_);
    ASSERT_TRUE(peer.valid());
    log->Clear();
  }

  std::shared_ptr<nwTCP> tcp;
  std::unique_ptr<EventLog> log;
  Fd peer;
  Fd listener_;
};

}  // namespace nwtest
