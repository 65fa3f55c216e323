// One-way bulk transfer on one thread over 127.0.0.1, 64 KB per send: a
// plain non-blocking socket pair in a level-triggered epoll loop, and two
// nwTCP objects (the sender driven by SendComplete / SendProgress /
// SendReady alone, the receiver raw or buffered), with the same buffer
// sizes on every socket: the ones nwSocketOptions stores from the start,
// or larger ones set through it.
#pragma once

#include "BounceParts.h"

#include <netinet/tcp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace bulk {

using bounce::Descriptor;
using bounce::kStallMs;

constexpr std::size_t kChunk = 64 * 1024;

// Sets both buffers of a descriptor; 0 leaves the kernel's sizes.
inline void SetBuffers(int fd, int size) {
  if (size <= 0) return;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Seconds for `total` bytes, or a negative value when the transfer failed.
inline double PlainTransfer(std::size_t total, int bufferSize) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Descriptor writer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SetBuffers(listener.Get(), bufferSize);
  SetBuffers(writer.Get(), bufferSize);
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), len) != 0 || ::listen(listener.Get(), 1) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &len) != 0 ||
      ::connect(writer.Get(), reinterpret_cast<sockaddr*>(&address), len) != 0)
    return -1;
  Descriptor reader(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  Descriptor epoll(::epoll_create1(EPOLL_CLOEXEC));
  ::fcntl(writer.Get(), F_SETFL, O_NONBLOCK);
  epoll_event in{};
  in.events = EPOLLIN;
  in.data.fd = reader.Get();
  epoll_event out{};
  out.events = EPOLLOUT;
  out.data.fd = writer.Get();
  if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, reader.Get(), &in) != 0 ||
      ::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, writer.Get(), &out) != 0)
    return -1;
  std::vector<uint8_t> chunk(kChunk, 'b');
  std::vector<uint8_t> buffer(kChunk);
  std::size_t sent = 0, got = 0;
  const auto start = bounce::Clock::now();
  epoll_event events[2];
  while (got < total) {
    const int n = ::epoll_wait(epoll.Get(), events, 2, kStallMs);
    if (n <= 0) return -1;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == writer.Get()) {
        while (sent < total) {
          const ssize_t w = ::write(writer.Get(), chunk.data(), std::min(kChunk, total - sent));
          if (w <= 0) break;
          sent += static_cast<std::size_t>(w);
        }
        if (sent == total) ::epoll_ctl(epoll.Get(), EPOLL_CTL_DEL, writer.Get(), nullptr);
      } else {
        const ssize_t r = ::read(reader.Get(), buffer.data(), buffer.size());
        if (r < 0 && errno != EAGAIN) return -1;
        if (r > 0) got += static_cast<std::size_t>(r);
      }
    }
  }
  return std::chrono::duration<double>(bounce::Clock::now() - start).count();
}

// Drives an nwTCP end that sends `total` bytes in kChunk blocks by
// SendComplete / SendProgress / SendReady alone.
class Sender {
 public:
  Sender(nwTCP& end, std::size_t total) : end_(end), total_(total) {
    subs_.push_back(end_.SendComplete.Connect([this] {
      sent_ += pending_;
      Next();
    }));
    subs_.push_back(end_.SendProgress.Connect([this](int32_t& done, int32_t&) {
      sent_ += static_cast<std::size_t>(done);
      pending_ = 0;
    }));
    subs_.push_back(end_.SendReady.Connect([this] { Next(); }));
    subs_.push_back(end_.Error.Connect([this](int32_t&, std::string&) { failed_ = true; }));
  }

  void Next() {
    pending_ = std::min(kChunk, total_ - sent_);
    if (pending_ == 0) return;
    if (pending_ == kChunk) {
      end_.wsSendData(chunk_);
    } else {
      end_.wsSendData(nw::Variant(nw::ByteArray(pending_, 'b')));
    }
  }
  bool Failed() const { return failed_; }

 private:
  nwTCP& end_;
  const std::size_t total_;
  const nw::Variant chunk_ = nw::ByteArray(kChunk, 'b');
  std::size_t sent_ = 0, pending_ = 0;
  bool failed_ = false;
  std::vector<nw::Subscription> subs_;
};

// Counts what arrives at an nwTCP end in the receive style its UseBuffer
// picks (both are connected).
class Counter {
 public:
  explicit Counter(nwTCP& end) {
    subs_.push_back(end.RawDataStream.Connect(
        [this](nw::ByteArray&, int32_t& amount, nw::Boolean&) { got_ += static_cast<std::size_t>(amount); }));
    subs_.push_back(end.DataArrival.Connect([this, &end](int32_t&) {
      end.wsGetData(data_);
      got_ += std::get<nw::ByteArray>(data_).size();
    }));
  }
  std::size_t Got() const { return got_; }

 private:
  std::size_t got_ = 0;
  nw::Variant data_ = nw::ByteArray();
  std::vector<nw::Subscription> subs_;
};

// The longest a transfer may take; the shared tick keeps the loop awake, so
// a stall ends at this deadline.
constexpr auto kTransferLimit = std::chrono::seconds(300);

// The library's two ends, connected through the benchmark's listener.
// The listener sets the buffer sizes (see bounce::Listener).
inline double LibraryTransfer(bounce::Listener& listener, std::size_t total, bounce::Receive style) {
  auto [sender, receiver] = listener.Connect(style == bounce::Receive::DataArrival);
  if (!sender) return -1;
  Sender send(*sender, total);
  Counter count(*receiver);
  win::PumpOnce();
  const auto start = bounce::Clock::now();
  send.Next();
  const auto deadline = bounce::Clock::now() + kTransferLimit;
  if (!bounce::PumpUntil([&] { return send.Failed() || count.Got() >= total || bounce::Clock::now() > deadline; }) ||
      count.Got() < total)
    return -1;
  return std::chrono::duration<double>(bounce::Clock::now() - start).count();
}

// ------------------------------------------------- two processes ----------
//
// The receiving end is this process, the sending end another one (see
// compare's --bulk-sender), each on a processor of its own. The receiver
// sends one byte once it is ready; the sender starts on it, and the time
// runs from that byte to the last one received.

// The congestion control of every socket of the two-process row: a
// window-based one, cubic (the kernel's own default) or else reno (which
// anyone may choose); nullptr when neither can be had and the system's
// stays. A pacing one such as bbr, a common system default, sends over
// loopback at the rate its model of the path makes of the acknowledgements'
// timing, which swings one transfer between about 1 and 5 GB/s from run to
// run whatever either end does; under a window the two ends' own costs set
// the speed, which is what the row compares.
inline const char* WindowCongestion() {
  static const char* const chosen = [] {
    const Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    for (const char* name : {"cubic", "reno"}) {
      if (::setsockopt(probe.Get(), IPPROTO_TCP, TCP_CONGESTION, name, static_cast<socklen_t>(std::strlen(name))) == 0) return name;
    }
    return static_cast<const char*>(nullptr);
  }();
  return chosen;
}

inline void UseWindowCongestion(int fd) {
  if (const char* name = WindowCongestion()) ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, static_cast<socklen_t>(std::strlen(name)));
}

// The receiving process's plain read size.
constexpr std::size_t kPlainRead = 256 * 1024;

// A plain listening socket on 127.0.0.1 with both buffers set; its port.
inline Descriptor PlainListener(int bufferSize, int& port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SetBuffers(listener.Get(), bufferSize);
  UseWindowCongestion(listener.Get());
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), len) != 0 || ::listen(listener.Get(), 1) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &len) != 0)
    return Descriptor();
  port = ::ntohs(address.sin_port);
  return listener;
}

// A level-triggered epoll set watching one descriptor for `events`.
inline Descriptor WatchOne(int fd, uint32_t events) {
  Descriptor epoll(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event watched{};
  watched.events = events;
  watched.data.fd = fd;
  if (epoll.Get() < 0 || ::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &watched) != 0) return Descriptor();
  return epoll;
}

// Seconds for `total` bytes through a plain non-blocking socket accepted on
// `listener` and read in an epoll loop, one read per readiness; negative on
// failure. An nwTCP end lives in a message loop and never blocks in a read
// or a write; a plain end that did would be another kind of program (a
// blocking reader is woken straight into its copy).
inline double PlainReceive(const Descriptor& listener, std::size_t total) {
  pollfd pending{listener.Get(), POLLIN, 0};
  if (::poll(&pending, 1, kStallMs) != 1) return -1;
  Descriptor reader(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  const char go = 'g';
  if (reader.Get() < 0 || ::write(reader.Get(), &go, 1) != 1) return -1;
  const Descriptor epoll = WatchOne(reader.Get(), EPOLLIN);
  if (epoll.Get() < 0) return -1;
  std::vector<uint8_t> buffer(kPlainRead);
  std::size_t got = 0;
  const auto start = bounce::Clock::now();
  epoll_event ready;
  while (got < total) {
    if (::epoll_wait(epoll.Get(), &ready, 1, kStallMs) != 1) return -1;
    const ssize_t r = ::read(reader.Get(), buffer.data(), buffer.size());
    if (r == 0 || (r < 0 && errno != EAGAIN)) return -1;
    if (r > 0) got += static_cast<std::size_t>(r);
  }
  return std::chrono::duration<double>(bounce::Clock::now() - start).count();
}

// The sending process's plain end, non-blocking in an epoll loop: writes
// until one would block, then waits for room. True when all was written and
// the peer then closed.
inline bool PlainSend(int port, std::size_t total, int bufferSize) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  address.sin_port = ::htons(static_cast<uint16_t>(port));
  Descriptor writer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SetBuffers(writer.Get(), bufferSize);
  UseWindowCongestion(writer.Get());
  char go = 0;
  if (::connect(writer.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::read(writer.Get(), &go, 1) != 1 || ::fcntl(writer.Get(), F_SETFL, O_NONBLOCK) != 0)
    return false;
  const Descriptor epoll = WatchOne(writer.Get(), EPOLLOUT);
  if (epoll.Get() < 0) return false;
  std::vector<uint8_t> chunk(kChunk, 'b');
  epoll_event ready;
  for (std::size_t sent = 0; sent < total;) {
    const ssize_t w = ::write(writer.Get(), chunk.data(), std::min(kChunk, total - sent));
    if (w > 0) {
      sent += static_cast<std::size_t>(w);
    } else if (w == 0 || errno != EAGAIN || ::epoll_wait(epoll.Get(), &ready, 1, kStallMs) != 1) {
      return false;
    }
  }
  pollfd closing{writer.Get(), POLLIN, 0};
  return ::poll(&closing, 1, kStallMs) == 1 && ::read(writer.Get(), &go, 1) == 0;
}

// Seconds for `total` bytes into an nwTCP end accepted on `listener`.
inline double LibraryReceive(bounce::Listener& listener, std::size_t total, bounce::Receive style) {
  auto receiver = listener.Accept(style == bounce::Receive::DataArrival);
  if (!receiver) return -1;
  Counter count(*receiver);
  UseWindowCongestion(receiver->SocketHandle());
  receiver->wsSendData(nw::Variant(std::string("g")));
  const auto start = bounce::Clock::now();
  const auto deadline = start + kTransferLimit;
  if (!bounce::PumpUntil([&] {
        return count.Got() >= total || receiver->State() != sckTCPConnected || bounce::Clock::now() > deadline;
      }) ||
      count.Got() < total)
    return -1;
  return std::chrono::duration<double>(bounce::Clock::now() - start).count();
}

// The sending process's nwTCP end: true when all was sent and the peer
// then closed.
inline bool LibrarySend(const std::string& port, std::size_t total, int bufferSize) {
  auto sender = nwTCP::New();
  sender->UseBuffer(false);
  bounce::SizeBuffers(*sender, bufferSize);
  bool go = false, closed = false;
  std::vector<nw::Subscription> subs;
  subs.push_back(sender->RawDataStream.Connect([&](nw::ByteArray&, int32_t&, nw::Boolean&) { go = true; }));
  subs.push_back(sender->Closed.Connect([&] { closed = true; }));
  Sender send(*sender, total);
  sender->wsConnect("127.0.0.1", port);
  if (!bounce::PumpUntil([&] { return go || closed || send.Failed(); }) || !go) return false;
  UseWindowCongestion(sender->SocketHandle());
  send.Next();
  const auto deadline = bounce::Clock::now() + kTransferLimit;
  return bounce::PumpUntil([&] { return closed || send.Failed() || bounce::Clock::now() > deadline; }) && closed &&
         !send.Failed();
}

}  // namespace bulk
