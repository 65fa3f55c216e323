// The 64-byte bounce of BounceParts.h on two other event loops, for the
// comparison: libuv (uv_try_write from the read callbacks) and Boost.Asio
// (async_read_some, write_some). Both keep one read armed on each end for
// their whole life, as the epoll baseline and nwTCP do.
#pragma once

#include "BounceParts.h"

#include <boost/asio.hpp>
#include <uv.h>

#include <array>
#include <memory>
#include <string>

namespace bounce {

class UvBounce {
 public:
  static std::unique_ptr<UvBounce> Make(std::string& error) {
    auto b = std::unique_ptr<UvBounce>(new UvBounce());
    if (!b->Open()) {
      error = "libuv: no loopback connection";
      return nullptr;
    }
    return b;
  }
  ~UvBounce() {
    for (uv_tcp_t* handle : {&listener_, &client_, &server_}) uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
    // The closes finish inside the loop, and a connect still pending gets its callback here too,
    // while this object still exists.
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
  }
  UvBounce(const UvBounce&) = delete;
  UvBounce& operator=(const UvBounce&) = delete;

  bool Run(int64_t roundTrips) {
    left_ = roundTrips;
    got_ = 0;
    failed_ = false;
    if (!Write(&client_, Payload().data(), kMessageSize)) return false;
    uv_run(&loop_, UV_RUN_DEFAULT);
    return !failed_ && left_ == 0;
  }

 private:
  UvBounce() { uv_loop_init(&loop_); }

  bool Open() {
    sockaddr_in address{};
    uv_ip4_addr("127.0.0.1", 0, &address);
    // All three handles are initialised before Open can return, because the destructor closes all
    // three whatever the result was.
    uv_tcp_init(&loop_, &listener_);
    uv_tcp_init(&loop_, &client_);
    uv_tcp_init(&loop_, &server_);
    listener_.data = client_.data = server_.data = this;
    if (uv_tcp_bind(&listener_, reinterpret_cast<const sockaddr*>(&address), 0) != 0) return false;
    int len = sizeof address;
    uv_tcp_getsockname(&listener_, reinterpret_cast<sockaddr*>(&address), &len);
    if (uv_listen(reinterpret_cast<uv_stream_t*>(&listener_), 1, OnConnection) != 0) return false;
    // Accept and connect both finish as callbacks of this one loop, in either order. Each adds one
    // to connected_, so the loop below turns until it reads 2 or one of them failed; reading needs
    // both ends connected.
    if (uv_tcp_connect(&connect_, &client_, reinterpret_cast<const sockaddr*>(&address), OnConnect) != 0)
      return false;
    while (connected_ < 2 && !failed_) uv_run(&loop_, UV_RUN_ONCE);
    return !failed_ && Reading(&client_) && Reading(&server_);
  }

  static UvBounce* Of(void* handle) { return static_cast<UvBounce*>(static_cast<uv_handle_t*>(handle)->data); }

  static void OnConnection(uv_stream_t* listener, int status) {
    UvBounce* self = Of(listener);
    if (status != 0 || uv_accept(listener, reinterpret_cast<uv_stream_t*>(&self->server_)) != 0)
      self->failed_ = true;
    ++self->connected_;
  }
  static void OnConnect(uv_connect_t* request, int status) {
    UvBounce* self = Of(request->handle);
    if (status != 0) self->failed_ = true;
    ++self->connected_;
  }

  bool Reading(uv_tcp_t* end) {
    return uv_read_start(reinterpret_cast<uv_stream_t*>(end), OnAlloc, OnRead) == 0;
  }
  static void OnAlloc(uv_handle_t* handle, size_t, uv_buf_t* buf) {
    UvBounce* self = Of(handle);
    *buf = uv_buf_init(reinterpret_cast<char*>(self->buffer_.data()), static_cast<unsigned>(self->buffer_.size()));
  }
  static void OnRead(uv_stream_t* stream, ssize_t n, const uv_buf_t* buf) {
    UvBounce* self = Of(stream);
    if (n == 0) return;
    if (n < 0) {
      self->Fail();
      return;
    }
    // Both handles carry the same data pointer, this object, so the end is told by the handle's
    // address.
    if (stream == reinterpret_cast<uv_stream_t*>(&self->server_)) {
      if (!self->Write(&self->server_, reinterpret_cast<const uint8_t*>(buf->base), static_cast<size_t>(n)))
        self->Fail();
      return;
    }
    self->got_ += static_cast<size_t>(n);
    if (self->got_ < kMessageSize) return;
    self->got_ -= kMessageSize;
    // After the last round trip nothing more is sent, so both ends are quiet and still reading
    // when the next Run begins.
    if (--self->left_ == 0) {
      uv_stop(&self->loop_);
      return;
    }
    if (!self->Write(&self->client_, Payload().data(), kMessageSize)) self->Fail();
  }
  // A 64-byte write into an empty socket buffer is never short.
  bool Write(uv_tcp_t* end, const uint8_t* data, size_t size) {
    uv_buf_t buf = uv_buf_init(const_cast<char*>(reinterpret_cast<const char*>(data)), static_cast<unsigned>(size));
    return uv_try_write(reinterpret_cast<uv_stream_t*>(end), &buf, 1) == static_cast<int>(size);
  }
  void Fail() {
    failed_ = true;
    uv_stop(&loop_);
  }

  uv_loop_t loop_{};
  uv_tcp_t listener_{};
  uv_tcp_t client_{};
  uv_tcp_t server_{};
  uv_connect_t connect_{};
  int connected_ = 0;
  bool failed_ = false;
  int64_t left_ = 0;
  size_t got_ = 0;
  std::array<uint8_t, 4096> buffer_{};
};

class AsioBounce {
 public:
  static std::unique_ptr<AsioBounce> Make(std::string& error) {
    auto b = std::unique_ptr<AsioBounce>(new AsioBounce());
    boost::system::error_code ec;
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(b->io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // The kernel completes this connect from the listen queue, so one thread can connect first and
    // accept afterwards. The acceptor closes when Make returns; the accepted connection does not
    // depend on it.
    b->client_.connect(acceptor.local_endpoint(), ec);
    if (!ec) acceptor.accept(b->server_, ec);
    if (ec) {
      error = "asio: " + ec.message();
      return nullptr;
    }
    // Arms both reads once; their handlers run inside io_.run(), so none is called before the
    // first Run.
    b->ReadServer();
    b->ReadClient();
    return b;
  }

  bool Run(int64_t roundTrips) {
    left_ = roundTrips;
    got_ = 0;
    failed_ = false;
    if (!Write(client_, Payload().data(), kMessageSize)) return false;
    // A stopped io_context stays stopped and run would return at once, so a second Run needs this;
    // before the first it changes nothing.
    io_.restart();
    io_.run();
    return !failed_ && left_ == 0;
  }

 private:
  AsioBounce() = default;

  void ReadServer() {
    server_.async_read_some(boost::asio::buffer(serverBuffer_), [this](boost::system::error_code ec, size_t n) {
      // The echo goes out before the read is armed again, because the next read may overwrite
      // serverBuffer_.
      if (ec || !Write(server_, serverBuffer_.data(), n)) return Fail();
      ReadServer();
    });
  }
  void ReadClient() {
    client_.async_read_some(boost::asio::buffer(clientBuffer_), [this](boost::system::error_code ec, size_t n) {
      if (ec) return Fail();
      // Armed again first, which works here because the handler uses n and not the bytes. It also
      // leaves a read pending when stop ends the run, ready for the next one.
      ReadClient();
      got_ += n;
      if (got_ < kMessageSize) return;
      got_ -= kMessageSize;
      if (--left_ == 0) return io_.stop();
      if (!Write(client_, Payload().data(), kMessageSize)) Fail();
    });
  }
  bool Write(boost::asio::ip::tcp::socket& end, const uint8_t* data, size_t size) {
    boost::system::error_code ec;
    // write_some may send less than asked; a short count fails the run and is not resumed.
    return end.write_some(boost::asio::buffer(data, size), ec) == size && !ec;
  }
  void Fail() {
    failed_ = true;
    io_.stop();
  }

  // Declared before the sockets, which are built on it and must be destroyed first.
  boost::asio::io_context io_{1};  // one thread: no locking inside
  boost::asio::ip::tcp::socket client_{io_};
  boost::asio::ip::tcp::socket server_{io_};
  // Two buffers, as both reads are pending at the same time and each needs its buffer until it
  // completes. libuv asks for memory when it is about to read, so UvBounce gets by with one.
  std::array<uint8_t, 4096> serverBuffer_{};
  std::array<uint8_t, 4096> clientBuffer_{};
  int64_t left_ = 0;
  size_t got_ = 0;
  bool failed_ = false;
};

}  // namespace bounce
