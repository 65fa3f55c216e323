// Shared pieces of nwTLS's tests: the test run's certificates, a recorder
// of an nwTLS object's events and plaintext, and a TLS server of the
// test's own on the test's thread (OpenSSL over memory BIOs and a POSIX
// socket), which can send its records a byte per read of the client.
#pragma once

#include "norvane5/nwTCP.h"
#include "norvane5/nwTLS.h"
#include "socks/SocksTestSupport.h"
#include "support/Pump.h"
#include "tcp/TcpTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nwtest {

// A file of the test run's CA folder (tests/netns/peers/ca.bash).
inline std::string TlsFile(const std::string& name) { return PeerVariable("NW_TEST_TLS_DIR") + "/" + name; }

// Everything an nwTLS object raised, and its plaintext in either style
// (after DataArrival, what its wsGetData gives).
class TlsLog {
 public:
  TlsLog(nwTLS& tls, nwTCP& tcp) : tls_(tls.weak_from_this()) {
    subs_.push_back(tls.Secured.Connect([this] { Add("Secured"); }));
    subs_.push_back(tls.ClosedClean.Connect([this] { Add("ClosedClean"); }));
    subs_.push_back(tls.TLSError.Connect([this](int32_t& code, std::string& text) {
      errors.push_back(code);
      errorTexts.push_back(text);
      Add("TLSError(" + std::to_string(code) + ")");
    }));
    subs_.push_back(tls.CertificateError.Connect([this](int32_t& code, std::string& text, nw::Boolean& accept) {
      certificateErrors.push_back(code);
      certificateTexts.push_back(text);
      if (acceptCertificates) accept = true;
      Add("CertificateError(" + std::to_string(code) + ")");
    }));
    subs_.push_back(tls.DataArrival.Connect([this](int32_t& total) {
      nw::Variant bytes = std::string();
      if (auto held = tls_.lock()) held->wsGetData(bytes);
      const std::string& got = std::get<std::string>(bytes);
      if (static_cast<std::size_t>(total) != got.size()) ++miscounted;
      data += got;
      ++dataEvents;
    }));
    subs_.push_back(tls.RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      if (bytes.size() != static_cast<std::size_t>(amount) + 1 || bytes.back() != 0) ++misshaped;
      data += Bytes(bytes, static_cast<std::size_t>(amount));
      ++dataEvents;
    }));
    subs_.push_back(tcp.Closed.Connect([this] { Add("Closed"); }));
  }

  void Add(std::string event) { events.push_back(std::move(event)); }
  bool Has(const std::string& event) const {
    for (const auto& e : events) {
      if (e == event) return true;
    }
    return false;
  }
  // Pumps until the event came; false when the TCP object closed first.
  bool Await(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return PumpUntil([&] { return Has(event) || Has("Closed"); }, limit) && Has(event);
  }

  Seq events;
  std::vector<int32_t> errors;
  std::vector<std::string> errorTexts;
  std::vector<int32_t> certificateErrors;
  std::vector<std::string> certificateTexts;
  bool acceptCertificates = false;
  std::string data;
  int dataEvents = 0;
  int miscounted = 0;  // DataArrivals whose BytesTotal was not what waited
  int misshaped = 0;   // RawDataStream arrays without their one spare zero

 private:
  std::weak_ptr<nwTLS> tls_;
  std::vector<nw::Subscription> subs_;
};

// A TLS server of the test's own, run on the test's thread: each Service()
// accepts, reads what the client sent, advances OpenSSL and sends what it
// made. Received plaintext collects in `received`; with `echo` it is sent
// back. With `byteAtATime` each byte of its records goes out on its own
// and only once `clientReads` says the client has read the one before.
class TestTlsServer {
 public:
  TestTlsServer(const std::string& certificate, const std::string& key, int maxVersion = 0)
      : listener_(Listen()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, certificate.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    SetNonBlocking(listener_.get());
  }
  ~TestTlsServer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  TestTlsServer(const TestTlsServer&) = delete;
  TestTlsServer& operator=(const TestTlsServer&) = delete;

  std::string Port() const { return std::to_string(PortOf(listener_.get())); }

  // Pumps the library and this server until `done` or the deadline.
  bool Run(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      nw::DispatchPending();
      Service();
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int fd = peer_.valid() ? peer_.get() : listener_.get();
      const short wanted = static_cast<short>(POLLIN | (!out_.empty() && !byteAtATime ? POLLOUT : 0));
      pollfd fds[2] = {{nw::MessageLoopFd(), POLLIN, 0}, {fd, wanted, 0}};
      // A byte at a time waits for the client's reads, which the loop's
      // messages bring; otherwise the sockets wake it.
      ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), byteAtATime ? 5 : 1000)));
    }
  }

  // Both wait until the server's side of the hand-shake is through (the
  // client's Finished may still be on its way when the client is Secured).
  void Send(const std::string& plaintext) { toSend_ += plaintext; }
  void CloseNotify() { closeNotify_ = true; }
  // Closes the connection once everything made is sent.
  void CloseWhenSent() { closeWhenSent_ = true; }
  bool Secured() const { return ssl_ != nullptr && SSL_is_init_finished(ssl_); }
  bool PeerClosed() const { return peerClosed_; }
  bool GotCloseNotify() const { return ssl_ != nullptr && (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }

  std::string received;
  bool echo = false;
  bool byteAtATime = false;
  std::function<int32_t()> clientReads;

 private:
  void Service() {
    if (!peer_.valid() && !peerClosed_) {
      peer_ = Fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer_.valid()) return;
      ssl_ = SSL_new(ctx_);
      BIO* in = BIO_new(BIO_s_mem());
      BIO* out = BIO_new(BIO_s_mem());
      BIO_set_mem_eof_return(in, -1);
      SSL_set_bio(ssl_, in, out);
      SSL_set_accept_state(ssl_);
      in_ = in;
      outBio_ = out;
    }
    if (!peer_.valid()) return;
    std::string bytes;
    if (!ReadSome(peer_, bytes)) peerClosed_ = true;
    if (!bytes.empty()) BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
    if (!SSL_is_init_finished(ssl_)) SSL_do_handshake(ssl_);
    if (SSL_is_init_finished(ssl_)) {
      if (!toSend_.empty()) SSL_write(ssl_, toSend_.data(), static_cast<int>(toSend_.size()));
      toSend_.clear();
      if (std::exchange(closeNotify_, false)) SSL_shutdown(ssl_);
      char buffer[65536];
      int n;
      while ((n = SSL_read(ssl_, buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        if (echo) SSL_write(ssl_, buffer, n);
      }
      // A client's close_notify is answered, and the connection ends.
      if (GotCloseNotify() && !answered_) {
        answered_ = true;
        SSL_shutdown(ssl_);
        closeWhenSent_ = true;
      }
    }
    ERR_clear_error();
    Collect();
    Transmit();
    // After its own close_notify the server waits for the client's answer.
    const bool answerDue = ssl_ != nullptr && (SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) != 0 && !GotCloseNotify();
    if (closeWhenSent_ && out_.empty() && toSend_.empty() && !closeNotify_ && !(answerDue && !peerClosed_)) {
      peer_.Close();
      peerClosed_ = true;
    }
  }

  void Collect() {
    char* data = nullptr;
    const long size = outBio_ != nullptr ? BIO_get_mem_data(outBio_, &data) : 0;
    if (size > 0) {
      out_.append(data, static_cast<std::size_t>(size));
      (void)BIO_reset(outBio_);
    }
  }

  void Transmit() {
    if (!peer_.valid() || out_.empty()) return;
    if (byteAtATime) {
      const int32_t reads = clientReads ? clientReads() : 0;
      if (sentOne_ && reads == readsSeen_) return;
      readsSeen_ = reads;
      sentOne_ = ::send(peer_.get(), out_.data(), 1, MSG_NOSIGNAL) == 1;
      if (sentOne_) out_.erase(0, 1);
      return;
    }
    const ssize_t n = ::send(peer_.get(), out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) out_.erase(0, static_cast<std::size_t>(n));
  }

  Fd listener_;
  Fd peer_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* outBio_ = nullptr;
  std::string out_;
  std::string toSend_;
  bool closeNotify_ = false;
  bool answered_ = false;
  bool peerClosed_ = false;
  bool closeWhenSent_ = false;
  bool sentOne_ = false;
  int32_t readsSeen_ = 0;
};

}  // namespace nwtest

// Skips the current test when the run made no CA and TLS servers.
#define NW_REQUIRE_TLS()                                                                          \
  do {                                                                                           \
    NW_REQUIRE_PEER("NW_TEST_TLS");                                                              \
    if (nwtest::PeerVariable("NW_TEST_TLS_DIR").empty())                                         \
      GTEST_SKIP() << "NW_TEST_TLS_DIR is not set: the test run made no CA";                     \
  } while (0)
