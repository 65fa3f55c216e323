// Many connections bouncing at once in one loop: every connection has one
// 64-byte message in flight, its server end sends back whatever it gets and
// its client end sends the next message until it has made its round trips.
// A plain epoll loop, libuv and nwTCP objects (both receive styles) do the
// same work on the same number of loopback connections.
#pragma once

#include "BounceParts.h"

#include <uv.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bounce {

using PlainPair = std::pair<Descriptor, Descriptor>;  // client, server

// `count` connected pairs of non-blocking loopback sockets; empty on failure.
inline std::vector<PlainPair> PlainPairs(int count) {
  // The port stays zero, so bind picks a free one and getsockname writes it back into address for
  // the connects below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.Get() < 0 || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), len) != 0 ||
      ::listen(listener.Get(), 64) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &len) != 0)
    return {};
  std::vector<PlainPair> pairs;
  pairs.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // One thread can play both parts because the kernel completes a loopback connect from the
    // listen queue before accept4 is called. Accepting right away keeps that queue short however
    // large count is, and pairs this client with its own server end.
    Descriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.Get() < 0 || ::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), len) != 0) return {};
    Descriptor server(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    // The client turns non-blocking after its connect: a non-blocking connect may return
    // EINPROGRESS, which the test above would take for a failure.
    if (server.Get() < 0 || ::fcntl(client.Get(), F_SETFL, O_NONBLOCK) != 0) return {};
    pairs.emplace_back(std::move(client), std::move(server));
  }
  return pairs;
}

// The per-connection bookkeeping every contestant keeps alike.
struct Bouncing {
  std::vector<int64_t> left;
  std::vector<std::size_t> got;
  std::size_t active = 0;

  void Start(std::size_t connections, int64_t roundTrips) {
    left.assign(connections, roundTrips);
    got.assign(connections, 0);
    active = connections;
  }
  // Bytes arrived at connection i's client end; true when it sends again.
  bool Arrived(std::size_t i, std::size_t amount) {
    // TCP may split a message: pieces of 40 and 24 bytes give got 40 (false), then 64, which
    // counts one round trip and leaves 0. With left at 2 that returns true; at 1 the connection is
    // finished and active drops.
    got[i] += amount;
    if (got[i] < kMessageSize) return false;
    got[i] -= kMessageSize;
    if (--left[i] > 0) return true;
    --active;
    return false;
  }
};

class EpollMany {
 public:
  explicit EpollMany(std::vector<PlainPair> pairs) : pairs_(std::move(pairs)), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      // The tag packs connection and end together: connection 3 gets 6 for its client and 7 for
      // its server, and Run takes them apart with a shift and the low bit. After a failed Add the
      // && skips the rest.
      ok_ = ok_ && Add(pairs_[i].first.Get(), i << 1) && Add(pairs_[i].second.Get(), (i << 1) | 1);
    }
  }
  bool Usable() const { return ok_ && epoll_.Get() >= 0 && !pairs_.empty(); }

  bool Run(int64_t roundTrips) {
    bouncing_.Start(pairs_.size(), roundTrips);
    for (const auto& pair : pairs_) {
      if (!Send(pair.first.Get(), Payload().data(), kMessageSize)) return false;
    }
    epoll_event events[kBatch];
    while (bouncing_.active > 0) {
      const int n = ::epoll_wait(epoll_.Get(), events, kBatch, kStallMs);
      // Zero means kStallMs passed without an event, a negative value an error; both fail the run.
      if (n <= 0) return false;
      for (int e = 0; e < n; ++e) {
        const std::size_t i = events[e].data.u64 >> 1;
        const bool server = (events[e].data.u64 & 1) != 0;
        const int fd = server ? pairs_[i].second.Get() : pairs_[i].first.Get();
        // A connection has at most 64 bytes under way, so one read can take everything queued. A
        // result of 0 means the other end closed.
        const ssize_t r = ::read(fd, buffer_, sizeof buffer_);
        if (r <= 0) return false;
        if (server) {
          if (!Send(fd, buffer_, static_cast<std::size_t>(r))) return false;
        } else if (bouncing_.Arrived(i, static_cast<std::size_t>(r)) &&
                   !Send(fd, Payload().data(), kMessageSize)) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  static constexpr int kBatch = 256;

  bool Add(int fd, uint64_t tag) { return WatchReading(epoll_.Get(), fd, tag); }

  std::vector<PlainPair> pairs_;
  Descriptor epoll_;
  bool ok_ = true;
  Bouncing bouncing_;
  uint8_t buffer_[4096];
};

// libuv keeps pointers to the handles inside ends_, and each handle's data points back at its End,
// so the vector gets its full size in the constructor and must not grow afterwards.
class UvMany {
 public:
  // Takes the pairs' descriptors over.
  explicit UvMany(std::vector<PlainPair> pairs) : ends_(2 * pairs.size()) {
    uv_loop_init(&loop_);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // Open closes a descriptor it could not hand to libuv. Once ok_ is false the && stops before
      // the next Release, so the remaining descriptors stay with pairs.
      ok_ = ok_ && Open(ends_[2 * i], pairs[i].first.Release(), i, false) &&
            Open(ends_[2 * i + 1], pairs[i].second.Release(), i, true);
    }
  }
  ~UvMany() {
    // uv_close only schedules the closing, so the loop must run once more before the handles'
    // memory goes and uv_loop_close can succeed. An End that did not get through uv_tcp_init must
    // not be closed, hence the flag.
    for (End& end : ends_) {
      if (end.open) uv_close(Handle(end), nullptr);
    }
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
  }
  UvMany(const UvMany&) = delete;
  UvMany& operator=(const UvMany&) = delete;

  bool Usable() const { return ok_ && !ends_.empty(); }

  bool Run(int64_t roundTrips) {
    bouncing_.Start(ends_.size() / 2, roundTrips);
    failed_ = false;
    for (std::size_t i = 0; i < ends_.size(); i += 2) {
      if (!Write(ends_[i], Payload().data(), kMessageSize)) return false;
    }
    // The armed reads keep the loop alive, so this returns after OnRead or Fail has called
    // uv_stop.
    uv_run(&loop_, UV_RUN_DEFAULT);
    return !failed_ && bouncing_.active == 0;
  }

 private:
  struct End {
    uv_tcp_t tcp{};
    UvMany* owner = nullptr;
    std::size_t index = 0;
    bool server = false;
    bool open = false;
  };

  static uv_handle_t* Handle(End& end) { return reinterpret_cast<uv_handle_t*>(&end.tcp); }
  static uv_stream_t* Stream(End& end) { return reinterpret_cast<uv_stream_t*>(&end.tcp); }

  bool Open(End& end, int fd, std::size_t index, bool server) {
    end.owner = this;
    end.index = index;
    end.server = server;
    end.tcp.data = &end;
    if (uv_tcp_init(&loop_, &end.tcp) != 0) {
      ::close(fd);
      return false;
    }
    end.open = true;
    // A failed uv_tcp_open leaves fd with the caller, so it is closed here; the handle is already
    // initialised and is left to the destructor.
    if (uv_tcp_open(&end.tcp, fd) != 0) {
      ::close(fd);
      return false;
    }
    return uv_read_start(Stream(end), OnAlloc, OnRead) == 0;
  }

  static void OnAlloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
    UvMany* self = static_cast<End*>(handle->data)->owner;
    *buf = uv_buf_init(reinterpret_cast<char*>(self->buffer_), sizeof self->buffer_);
  }
  static void OnRead(uv_stream_t* stream, ssize_t n, const uv_buf_t* buf) {
    End& end = *static_cast<End*>(stream->data);
    UvMany* self = end.owner;
    if (n == 0) return;
    if (n < 0) return self->Fail();
    if (end.server) {
      if (!self->Write(end, reinterpret_cast<const uint8_t*>(buf->base), static_cast<size_t>(n))) self->Fail();
      return;
    }
    // False means either an incomplete message or a finished connection, so active decides about
    // stopping: with three connections the first two to finish leave it at 2 and 1, and the loop
    // goes on.
    if (self->bouncing_.Arrived(end.index, static_cast<size_t>(n))) {
      if (!self->Write(end, Payload().data(), kMessageSize)) self->Fail();
    } else if (self->bouncing_.active == 0) {
      uv_stop(&self->loop_);
    }
  }
  static bool Write(End& end, const uint8_t* data, size_t size) {
    uv_buf_t buf = uv_buf_init(const_cast<char*>(reinterpret_cast<const char*>(data)), static_cast<unsigned>(size));
    // uv_try_write queues nothing, so data may be the shared buffer_. A short count and a negative
    // error code both compare unequal and count as failure.
    return uv_try_write(Stream(end), &buf, 1) == static_cast<int>(size);
  }
  void Fail() {
    failed_ = true;
    uv_stop(&loop_);
  }

  uv_loop_t loop_{};
  std::vector<End> ends_;  // client and server of connection i at 2i, 2i + 1
  bool ok_ = true;
  bool failed_ = false;
  Bouncing bouncing_;
  uint8_t buffer_[4096];
};

// nwTCP pairs from the benchmark's listener, one LibraryBounce each.
class LibraryMany {
 public:
  LibraryMany(Listener& listener, int count) {
    for (int i = 0; i < count; ++i) {
      auto pair = listener.Connect(false);
      if (!pair.first) return;
      bounces_.push_back(
          std::make_unique<LibraryBounce>(pair.first, pair.second, Receive::RawDataStream, &finished_));
    }
    win::PumpOnce();
  }
  bool Usable(int count) const { return bounces_.size() == static_cast<std::size_t>(count); }

  bool Run(int64_t roundTrips, Receive style) {
    // Cleared before the first Start, since the bounces report through the pointer they got in the
    // constructor. All of them have the new style before one starts.
    finished_ = 0;
    for (auto& bounce : bounces_) bounce->Style(style);
    for (auto& bounce : bounces_) bounce->Start(roundTrips);
    const auto all = static_cast<int64_t>(bounces_.size());
    return PumpUntil([this, all] { return finished_ == all; });
  }

 private:
  // Declared before bounces_ so that it outlives them: they were given its address.
  int64_t finished_ = 0;
  std::vector<std::unique_ptr<LibraryBounce>> bounces_;
};

}  // namespace bounce
