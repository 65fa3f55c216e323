// The pieces of the bounce benchmarks: a 64-byte message bounced between
// two connected ends on one thread over 127.0.0.1 -- a plain epoll loop, and
// two nwTCP objects with a population of idle connected ones beside them.
// Used by bounce_bench (Google Benchmark) and compare (the performance table).
#pragma once

#include "norvane5/nwSocketOptions.h"
#include "norvane5/nwTCP.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/win.h"  // after the POSIX headers: it undoes their byte-order macros

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bounce {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageSize = 64;
constexpr int kStallMs = 2000;        // a bounce that waits this long has stalled
constexpr rlim_t kSpareDescriptors = 64;  // listener, epoll, eventfds, timers, the bounce pair

inline const nw::ByteArray& Payload() {
  static const nw::ByteArray payload = [] {
    nw::ByteArray bytes(kMessageSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
  }();
  return payload;
}

// Pumps the thread's message loop until done() holds; false when nothing
// arrived for kStallMs.
inline bool PumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (!win::WaitPending(kStallMs)) return false;
    win::PumpOnce();
  }
  return true;
}

// ------------------------------------------------------------ baseline --

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int Get() const { return fd_; }
  // Hands the descriptor over to whoever closes it from now on.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Adds fd to an epoll set for reading, its events tagged with `tag`.
inline bool WatchReading(int epoll, int fd, uint64_t tag) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = tag;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// A 64-byte write into an empty socket buffer is never short.
inline bool Send(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

// A connected pair of non-blocking loopback TCP sockets in one epoll set.
class EpollBounce {
 public:
  // Empty on failure (what failed is in error()).
  static std::unique_ptr<EpollBounce> Make(std::string& error) {
    auto b = std::unique_ptr<EpollBounce>(new EpollBounce());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    b->client_ = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.Get() < 0 || b->client_.Get() < 0 ||
        ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), len) != 0 ||
        ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &len) != 0 ||
        ::connect(b->client_.Get(), reinterpret_cast<sockaddr*>(&address), len) != 0) {
      error = "baseline: no loopback connection";
      return nullptr;
    }
    b->server_ = Descriptor(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    b->epoll_ = Descriptor(::epoll_create1(EPOLL_CLOEXEC));
    if (b->server_.Get() < 0 || b->epoll_.Get() < 0 || ::fcntl(b->client_.Get(), F_SETFL, O_NONBLOCK) != 0 ||
        !b->Add(b->client_.Get()) || !b->Add(b->server_.Get())) {
      error = "baseline: set-up failed";
      return nullptr;
    }
    return b;
  }

  // False when a call failed or the bounce stalled.
  bool Run(int64_t roundTrips) {
    if (!Send(client_.Get(), Payload().data(), kMessageSize)) return false;
    std::size_t got = 0;
    epoll_event events[2];
    for (;;) {
      const int n = ::epoll_wait(epoll_.Get(), events, 2, kStallMs);
      if (n <= 0) return false;
      for (int i = 0; i < n; ++i) {
        const int fd = static_cast<int>(events[i].data.u64);
        const ssize_t r = ::read(fd, buffer_, sizeof buffer_);
        if (r <= 0) return false;
        if (fd == server_.Get()) {
          if (!Send(fd, buffer_, static_cast<std::size_t>(r))) return false;
          continue;
        }
        got += static_cast<std::size_t>(r);
        if (got < kMessageSize) continue;
        got -= kMessageSize;
        if (--roundTrips == 0) return true;
        if (!Send(fd, Payload().data(), kMessageSize)) return false;
      }
    }
  }

 private:
  EpollBounce() = default;

  bool Add(int fd) { return WatchReading(epoll_.Get(), fd, static_cast<uint64_t>(fd)); }

  Descriptor client_;
  Descriptor server_;
  Descriptor epoll_;
  uint8_t buffer_[4096];
};

// ------------------------------------------------------ library objects --

// Sets both buffers of an end through its SocketOptions; 0 leaves them.
inline void SizeBuffers(nwTCP& end, int size) {
  if (size <= 0) return;
  end.SocketOptions()->SendBufferSize(size);
  end.SocketOptions()->ReceiveBufferSize(size);
}

// A listening platform socket on 127.0.0.1 (nwTCP::wsBind would listen on
// every address) whose connections nwTCP objects adopt with wsAccept.
// bufferSize > 0 sets both buffers of every socket of its connections, the
// clients' through SocketOptions.
class Listener {
 public:
  explicit Listener(int bufferSize = 0) : bufferSize_(bufferSize) {
    const win::SOCKET s = win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
    if (s == win::INVALID_SOCKET) return;
    if (bufferSize_ > 0) {
      // Accepted sockets inherit them, and the handshake announces them.
      win::setsockopt(s, 0xFFFF, win::WS_SO_SNDBUF, reinterpret_cast<const char*>(&bufferSize_), sizeof bufferSize_);
      win::setsockopt(s, 0xFFFF, win::WS_SO_RCVBUF, reinterpret_cast<const char*>(&bufferSize_), sizeof bufferSize_);
    }
    win::SOCKADDR_IN address{};
    address.sin_family = win::WS_AF_INET;
    address.sin_addr.s_addr = win::inet_addr("127.0.0.1");
    int len = sizeof address;
    if (win::bind(s, reinterpret_cast<win::SOCKADDR*>(&address), len) != 0 || win::listen(s, 16) != 0 ||
        win::getsockname(s, reinterpret_cast<win::SOCKADDR*>(&address), &len) != 0) {
      win::closesocket(s);
      return;
    }
    socket_ = s;
    port_ = std::to_string(win::ntohs(address.sin_port));
  }
  ~Listener() {
    if (socket_ != win::INVALID_SOCKET) win::closesocket(socket_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Usable() const { return socket_ != win::INVALID_SOCKET; }

  // A connected (client, server) pair of objects, or two empty pointers.
  std::pair<std::shared_ptr<nwTCP>, std::shared_ptr<nwTCP>> Connect(bool useBuffer) {
    auto client = nwTCP::New();
    client->UseBuffer(useBuffer);
    SizeBuffers(*client, bufferSize_);
    client->wsConnect("127.0.0.1", port_);
    auto server = Accept(useBuffer);
    if (!server) return {};
    if (!PumpUntil([&] { return client->State() == sckTCPConnected; })) return {};
    return {client, server};
  }

  // An object on the next connection made to the port (from this process
  // or another), or an empty pointer when none comes within kStallMs.
  std::shared_ptr<nwTCP> Accept(bool useBuffer) {
    auto server = nwTCP::New();
    server->UseBuffer(useBuffer);
    SizeBuffers(*server, bufferSize_);  // applied when it adopts the connection
    pollfd pending{socket_, POLLIN, 0};
    if (::poll(&pending, 1, kStallMs) != 1) return nullptr;
    const win::SOCKET accepted = win::accept(socket_, nullptr, nullptr);
    if (accepted == win::INVALID_SOCKET) return nullptr;
    server->wsAccept(accepted);
    if (server->State() != sckTCPConnected) {
      win::closesocket(accepted);
      return nullptr;
    }
    return server;
  }

  const std::string& Port() const { return port_; }

 private:
  int bufferSize_;
  win::SOCKET socket_ = win::INVALID_SOCKET;
  std::string port_;
};

// Connected objects nobody talks to, kept from case to case (connecting
// thousands of them is the slow part) and released before the thread's
// loop goes away.
class IdlePopulation {
 public:
  IdlePopulation() = default;
  IdlePopulation(const IdlePopulation&) = delete;
  IdlePopulation& operator=(const IdlePopulation&) = delete;
  ~IdlePopulation() { Shrink(0); }

  // Grows or shrinks to `objects` connected objects (rounded up to pairs).
  bool Resize(Listener& listener, int objects) {
    const auto pairs = static_cast<std::size_t>((objects + 1) / 2);
    Shrink(pairs);
    while (pairs_.size() < pairs) {
      auto pair = listener.Connect(true);
      if (!pair.first) return false;
      pairs_.push_back(std::move(pair));
    }
    // Whatever the connects and closes left queued is delivered now, not
    // during the measurement.
    win::PumpOnce();
    return true;
  }

 private:
  // Newest first; the teardown benchmark compares the orders.
  void Shrink(std::size_t pairs) {
    while (pairs_.size() > pairs) {
      pairs_.back().second.reset();
      pairs_.back().first.reset();
      pairs_.pop_back();
    }
  }

  std::vector<std::pair<std::shared_ptr<nwTCP>, std::shared_ptr<nwTCP>>> pairs_;
};

enum class Receive { RawDataStream, DataArrival };

// One message in flight: the server end sends back whatever it gets, the
// client end counts a round trip per full message and sends the next. Both
// receive styles are connected; the ends' UseBuffer picks the one raised.
class LibraryBounce {
 public:
  // `finished`, when given, counts the bounces that have made all their
  // round trips (many bounces in one loop).
  LibraryBounce(std::shared_ptr<nwTCP> client, std::shared_ptr<nwTCP> server, Receive style,
                int64_t* finished = nullptr)
      : client_(std::move(client)), server_(std::move(server)), finished_(finished) {
    Style(style);
    subs_.push_back(server_->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      bytes.resize(static_cast<std::size_t>(amount));  // drop the spare zero at the end
      server_->wsSendData(nw::Variant(std::move(bytes)));
    }));
    subs_.push_back(client_->RawDataStream.Connect(
        [this](nw::ByteArray&, int32_t& amount, nw::Boolean&) { Arrived(static_cast<std::size_t>(amount)); }));
    subs_.push_back(server_->DataArrival.Connect([this](int32_t&) {
      server_->wsGetData(serverData_);
      server_->wsSendData(serverData_);
    }));
    subs_.push_back(client_->DataArrival.Connect([this](int32_t&) {
      client_->wsGetData(clientData_);
      Arrived(std::get<nw::ByteArray>(clientData_).size());
    }));
  }

  void Style(Receive style) {
    client_->UseBuffer(style == Receive::DataArrival);
    server_->UseBuffer(style == Receive::DataArrival);
  }

  // Sends the first message of `roundTrips`; the loop does the rest.
  void Start(int64_t roundTrips) {
    left_ = roundTrips;
    got_ = 0;
    client_->wsSendData(payload_);
  }

  bool Run(int64_t roundTrips) {
    Start(roundTrips);
    return PumpUntil([this] { return left_ == 0; });
  }

 private:
  void Arrived(std::size_t amount) {
    got_ += amount;
    if (got_ < kMessageSize) return;
    got_ -= kMessageSize;
    if (--left_ > 0) {
      client_->wsSendData(payload_);
    } else if (finished_ != nullptr) {
      ++*finished_;
    }
  }

  std::shared_ptr<nwTCP> client_;
  std::shared_ptr<nwTCP> server_;
  int64_t* finished_;
  const nw::Variant payload_ = Payload();
  nw::Variant serverData_ = nw::ByteArray();
  nw::Variant clientData_ = nw::ByteArray();
  int64_t left_ = 0;
  std::size_t got_ = 0;
  std::vector<nw::Subscription> subs_;
};

// Raises the descriptor limit to `wanted` where the process may (as root),
// else the soft limit to the hard one; returns the limit.
inline rlim_t RaiseDescriptorLimit(rlim_t wanted = 65536) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_max < wanted) {
    const rlimit raised{wanted, wanted};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

}  // namespace bounce
