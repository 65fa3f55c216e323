// TLS 1.3 through nwTLS against a plain OpenSSL client loop, both on
// 127.0.0.1 to the same OpenSSL server thread, with the same cipher
// (TLS_AES_128_GCM_SHA256) and a certificate verified against its CA:
//
//   Tls/bulk/nwTLS         64 MiB per connection: wsSendData driven by
//                          SendProgress/SendReady on the library's loop
//   Tls/bulk/openssl       the same bytes with SSL_write on a blocking socket
//   Tls/handshake/nwTLS    connect, hand-shake, one byte back, close
//   Tls/handshake/openssl  the same with SSL_connect
//
// Each connection sends an 8-byte count, then that many bytes; the server
// answers one byte once all came. "x_openssl" is the bulk throughput (or
// the hand-shake rate) of nwTLS over OpenSSL's own loop.
#include "norvane5/MessageLoop.h"
#include "norvane5/nwSocketOptions.h"
#include "norvane5/nwTCP.h"
#include "norvane5/nwTLS.h"

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kBulk = 64u << 20;
constexpr std::size_t kChunk = 1u << 20;
const char* const kCipher = "TLS_AES_128_GCM_SHA256";

// A key and a self-signed certificate for bench.nw.test, in a folder of
// its own, made once.
struct Certificate {
  std::string dir, cert, key;
  Certificate() {
    char folder[] = "/tmp/nw-tls-bench.XXXXXX";
    dir = ::mkdtemp(folder);
    cert = dir + "/cert.pem";
    key = dir + "/key.pem";
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench.nw.test"), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:bench.nw.test");
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pkey);
  }
  ~Certificate() {
    std::remove(cert.c_str());
    std::remove(key.c_str());
    ::rmdir(dir.c_str());
  }
};

const Certificate& Files() {
  static const Certificate files;
  return files;
}

// Fixed buffers (no autotuning to tell the runs apart) and no Nagle
// delay, on every socket of the run.
constexpr int kSocketBuffer = 1 << 20;
void Tune(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

bool ReadAll(SSL* ssl, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = 0;
    if (SSL_read_ex(ssl, into + got, size - got, &n) != 1) return false;
    got += n;
  }
  return true;
}

// The OpenSSL server both clients talk to: one connection at a time, on a
// thread of its own, for the whole run.
class Server {
 public:
  Server() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx_, kCipher);
    SSL_CTX_use_certificate_file(ctx_, Files().cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, Files().key.c_str(), SSL_FILETYPE_PEM);
    // No tickets: each hand-shake is a full one, for both clients alike.
    SSL_CTX_set_num_tickets(ctx_, 0);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    std::string buffer(kChunk, '\0');
    for (;;) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      Tune(peer);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, peer);
      uint64_t count = 0;
      if (SSL_accept(ssl) == 1 && ReadAll(ssl, reinterpret_cast<char*>(&count), sizeof count)) {
        while (count > 0) {
          std::size_t n = 0;
          if (SSL_read_ex(ssl, buffer.data(), std::min<uint64_t>(count, buffer.size()), &n) != 1) break;
          count -= n;
        }
        if (count == 0) SSL_write(ssl, "k", 1);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(peer);
      ERR_clear_error();
    }
  }

  SSL_CTX* ctx_;
  int fd_;
  uint16_t port_;
  std::thread thread_;
};

Server& TheServer() {
  static Server* server = new Server();  // runs until the process ends
  return *server;
}

const std::string& Payload() {
  static const std::string payload(kChunk, 'x');
  return payload;
}

// A whole chunk as the library takes it, made once (the OpenSSL loop
// sends from the payload itself).
const nw::Variant& WholeChunk() {
  static const nw::Variant chunk = nw::ByteArray(Payload().begin(), Payload().end());
  return chunk;
}

std::string CountText(uint64_t count) { return std::string(reinterpret_cast<const char*>(&count), sizeof count); }

// One connection through nwTLS: true once the server's byte came back.
bool ThroughNwTls(std::size_t bytes) {
  auto tcp = nwTCP::New();
  auto tls = nwTLS::New();
  tls->UseTCP(tcp);
  tls->CAFile(Files().cert);
  tls->ServerName("bench.nw.test");
  tls->MinVersion("1.3");
  std::size_t sent = 0;
  bool done = false, ok = false;
  const auto more = [&] {
    while (sent < bytes) {
      const std::size_t chunk = std::min(kChunk, bytes - sent);
      bool cut = false;
      auto progress = tls->SendProgress.Connect([&](int32_t& part, int32_t&) {
        sent += static_cast<std::size_t>(part);
        cut = true;
      });
      auto complete = tls->SendComplete.Connect([&] { sent += chunk; });
      if (chunk == kChunk) {
        tls->wsSendData(WholeChunk());
      } else {
        tls->wsSendData(nw::ByteArray(Payload().begin(), Payload().begin() + static_cast<std::ptrdiff_t>(chunk)));
      }
      if (cut) return;
    }
  };
  auto ready = tls->SendReady.Connect(more);
  // The same socket settings as the OpenSSL client's (Tune).
  auto connected = tcp->Connected.Connect([&] {
    tcp->SocketOptions()->TcpNoDelay(true);
    tcp->SocketOptions()->SendBufferSize(kSocketBuffer);
    tcp->SocketOptions()->ReceiveBufferSize(kSocketBuffer);
  });
  auto secured = tls->Secured.Connect([&] {
    tls->wsSendData(CountText(bytes));
    more();
  });
  auto arrival = tls->DataArrival.Connect([&](int32_t&) {
    ok = done = true;
    nw::QuitMessageLoop();
  });
  auto closed = tcp->Closed.Connect([&] {
    done = true;
    nw::QuitMessageLoop();
  });
  auto failed = tls->TLSError.Connect([&](int32_t&, std::string&) { done = true; });
  tcp->wsConnect("127.0.0.1", std::to_string(TheServer().port()));
  while (!done) nw::RunMessageLoop();
  return ok;
}

// The same with OpenSSL's blocking calls on a socket of its own.
bool ThroughOpenSsl(std::size_t bytes) {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
    SSL_CTX_load_verify_locations(c, Files().cert.c_str(), nullptr);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(TheServer().port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    Tune(fd);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "bench.nw.test");
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>("bench.nw.test"));
    if (SSL_connect(ssl) == 1) {
      const std::string count = CountText(bytes);
      SSL_write(ssl, count.data(), static_cast<int>(count.size()));
      std::size_t sent = 0;
      while (sent < bytes) {
        const std::size_t chunk = std::min(kChunk, bytes - sent);
        std::size_t n = 0;
        if (SSL_write_ex(ssl, Payload().data(), chunk, &n) != 1) break;
        sent += n;
      }
      char k = 0;
      ok = ReadAll(ssl, &k, 1) && k == 'k';
    }
    SSL_free(ssl);
  }
  ::close(fd);
  ERR_clear_error();
  return ok;
}

std::map<std::string, double>& OpenSslRates() {
  static std::map<std::string, double> rates;
  return rates;
}

void Run(benchmark::State& state, const char* what, bool nwtls, std::size_t bytes) {
  TheServer();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!(nwtls ? ThroughNwTls(bytes) : ThroughOpenSsl(bytes))) {
      state.SkipWithError("the connection failed");
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(state.iterations()) / seconds;
  if (bytes > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["per_second"] = rate;
  if (!nwtls) {
    OpenSslRates()[what] = rate;
  } else if (auto other = OpenSslRates().find(what); other != OpenSslRates().end()) {
    state.counters["x_openssl"] = rate / other->second;
  }
}

void BulkOpenSsl(benchmark::State& state) { Run(state, "bulk", false, kBulk); }
void BulkNwTls(benchmark::State& state) { Run(state, "bulk", true, kBulk); }
void HandshakeOpenSsl(benchmark::State& state) { Run(state, "handshake", false, 0); }
void HandshakeNwTls(benchmark::State& state) { Run(state, "handshake", true, 0); }

BENCHMARK(BulkOpenSsl)->Name("Tls/bulk/openssl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BulkNwTls)->Name("Tls/bulk/nwTLS")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HandshakeOpenSsl)->Name("Tls/handshake/openssl")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(HandshakeNwTls)->Name("Tls/handshake/nwTLS")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
