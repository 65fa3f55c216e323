// One-way bulk transfer on one thread over 127.0.0.1, 64 KB per send: a
// plain non-blocking socket pair in a level-triggered epoll loop, and two
// nwTCP objects (the sender driven by SendComplete / SendProgress /
// SendReady alone, the receiver raw or buffered), with the same buffer
// sizes on every socket: the ones nwSocketOptions stores from the start,
// or larger ones set through it.
#pragma once

#include "BounceParts.h"

#include <algorithm>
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

// The library's two ends, connected through the benchmark's listener.
// The listener sets the buffer sizes (see bounce::Listener).
inline double LibraryTransfer(bounce::Listener& listener, std::size_t total, bounce::Receive style) {
  auto [sender, receiver] = listener.Connect(style == bounce::Receive::DataArrival);
  if (!sender) return -1;
  const nw::Variant chunk = nw::ByteArray(kChunk, 'b');
  std::size_t sent = 0, got = 0, pending = 0;
  bool failed = false;
  auto next = [&] {
    pending = std::min(kChunk, total - sent);
    if (pending == 0) return;
    if (pending == kChunk) {
      sender->wsSendData(chunk);
    } else {
      sender->wsSendData(nw::Variant(nw::ByteArray(pending, 'b')));
    }
  };
  std::vector<nw::Subscription> subs;
  subs.push_back(sender->SendComplete.Connect([&] {
    sent += pending;
    next();
  }));
  subs.push_back(sender->SendProgress.Connect([&](int32_t& done, int32_t&) {
    sent += static_cast<std::size_t>(done);
    pending = 0;
  }));
  subs.push_back(sender->SendReady.Connect([&] { next(); }));
  subs.push_back(sender->Error.Connect([&](int32_t&, std::string&) { failed = true; }));
  nw::Variant data = nw::ByteArray();
  if (style == bounce::Receive::RawDataStream) {
    subs.push_back(receiver->RawDataStream.Connect(
        [&](nw::ByteArray&, int32_t& amount, nw::Boolean&) { got += static_cast<std::size_t>(amount); }));
  } else {
    subs.push_back(receiver->DataArrival.Connect([&](int32_t&) {
      receiver->wsGetData(data);
      got += std::get<nw::ByteArray>(data).size();
    }));
  }
  win::PumpOnce();
  const auto start = bounce::Clock::now();
  next();
  // The shared tick keeps the loop awake, so a stall ends at a deadline.
  const auto deadline = bounce::Clock::now() + std::chrono::seconds(300);
  if (!bounce::PumpUntil([&] { return failed || got >= total || bounce::Clock::now() > deadline; }) || got < total)
    return -1;
  return std::chrono::duration<double>(bounce::Clock::now() - start).count();
}

}  // namespace bulk
