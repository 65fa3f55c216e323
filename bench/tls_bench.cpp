// TLS 1.3 through nwTLS against a plain OpenSSL client loop, both on
// 127.0.0.1 to the same OpenSSL server thread, with the same cipher
// (TLS_AES_128_GCM_SHA256) and a certificate verified against its CA:
//
//   Tls/bulk/<sockets>/openssl  64 MiB per connection with SSL_write on a
//                               blocking socket
//   Tls/bulk/<sockets>/nwTLS    the same bytes through nwTLS: wsSendData
//                               driven by SendProgress/SendReady on the
//                               library's loop
//   Tls/bulk/<sockets>/nwTCP    the same count through nwTCP alone to a
//                               plain reader: the rate nwTLS stands on
//   Tls/handshake/nwTLS         connect, hand-shake, one byte back, close
//   Tls/handshake/openssl       the same with SSL_connect
//
// <sockets> is "fixed", "autotuned" or "stored" (see Sockets); the stored
// rows send 4 MiB per connection. Each connection sends an 8-byte count,
// then that many bytes; the server answers one byte once all came.
// "x_openssl" is the row's throughput (or hand-shake rate) over OpenSSL's
// own loop; "tail" is the time from the last byte handed over to the
// answer (50th percentile and longest, in microseconds). The library's
// bulk rows count the TCP object's waits for write room, from a send cut
// short to its SendReady: per connection ("waits", "waits_10ms" of 10 ms
// or longer) and their 50th / 99th percentile and longest in microseconds.
// NW_BENCH_CPU pins the clients, NW_BENCH_PEER_CPU the server threads.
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
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBulk = 64u << 20;
constexpr std::size_t kStoredBulk = 4u << 20;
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

// How the sockets of a row are set:
//   fixed      1 MiB buffers and no Nagle delay on every socket, set on the
//              descriptor after the connect (nwSocketOptions' TcpNoDelay is
//              another option)
//   autotuned  the kernel's own settings everywhere: buffers that grow with
//              the transfer, Nagle's rule on (the library's objects told
//              not to apply their stored options)
//   stored     the client's socket with the buffers an nwTCP stores from
//              the start (9,898 bytes, set before the connect; OpenSSL's
//              client gets the same), the server's autotuned, Nagle on
enum class Sockets { Fixed, Autotuned, Stored };
constexpr int kSocketBuffer = 1 << 20;
constexpr int kStoredBuffer = 9898;

void Tune(int fd, Sockets sockets) {
  if (sockets != Sockets::Fixed) return;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

// OpenSSL's client socket before its connect, as an nwTCP makes its own.
void Prepare(int fd, Sockets sockets) {
  if (sockets != Sockets::Stored) return;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kStoredBuffer, sizeof kStoredBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kStoredBuffer, sizeof kStoredBuffer);
}

// An nwTCP gives each new socket the options it stores unless told not to.
void Leave(nwTCP& tcp, Sockets sockets) {
  if (sockets == Sockets::Autotuned) tcp.SocketOptions()->ReuseProperties(false);
}

// Pins the calling thread to the processor named in `variable`, if any.
void Pin(const char* variable) {
  const char* chosen = std::getenv(variable);
  if (chosen == nullptr) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(std::atoi(chosen)), &one);
  ::sched_setaffinity(0, sizeof one, &one);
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

// The server the clients of one row talk to: one connection at a time, on
// a thread of its own (NW_BENCH_PEER_CPU), for the whole run. It reads the
// count and that many bytes, through OpenSSL or plain, and answers 'k'.
class Server {
 public:
  Server(bool tls, Sockets sockets) : tls_(tls), sockets_(sockets) {
    if (tls_) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
      SSL_CTX_set_ciphersuites(ctx_, kCipher);
      SSL_CTX_use_certificate_file(ctx_, Files().cert.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx_, Files().key.c_str(), SSL_FILETYPE_PEM);
      // No tickets: each hand-shake is a full one, for both clients alike.
      SSL_CTX_set_num_tickets(ctx_, 0);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      Pin("NW_BENCH_PEER_CPU");
      Serve();
    });
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    std::string buffer(kChunk, '\0');
    for (;;) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      Tune(peer, sockets_);
      if (tls_) {
        ServeTls(peer, buffer);
      } else {
        ServePlain(peer, buffer);
      }
      ::close(peer);
    }
  }

  void ServeTls(int peer, std::string& buffer) {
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
    ERR_clear_error();
  }

  static void ServePlain(int peer, std::string& buffer) {
    uint64_t count = 0;
    std::size_t got = 0;
    while (got < sizeof count) {
      const ssize_t n = ::read(peer, reinterpret_cast<char*>(&count) + got, sizeof count - got);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
    while (count > 0) {
      const ssize_t n = ::read(peer, buffer.data(), std::min<uint64_t>(count, buffer.size()));
      if (n <= 0) return;
      count -= static_cast<uint64_t>(n);
    }
    [[maybe_unused]] const ssize_t n = ::write(peer, "k", 1);
  }

  const bool tls_;
  const Sockets sockets_;
  SSL_CTX* ctx_ = nullptr;
  int fd_;
  uint16_t port_;
  std::thread thread_;
};

uint16_t ServerPort(bool tls, Sockets sockets) {
  // Made at first use and running until the process ends.
  static Server* servers[2][3] = {};
  Server*& server = servers[tls][static_cast<int>(sockets)];
  if (server == nullptr) server = new Server(tls, sockets);
  return server->port();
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

using Clock = std::chrono::steady_clock;

// Every connection's tail, in microseconds: from its last byte handed
// over to the server's answer.
std::vector<double>& Tails() {
  static std::vector<double> tails;
  return tails;
}

void CountTail(Clock::time_point finished) {
  Tails().push_back(std::chrono::duration<double, std::micro>(Clock::now() - finished).count());
}

// Every wait of a row's TCP objects for write room, in microseconds: from
// a send cut short (the socket full) to the SendReady after it.
std::vector<double>& Waits() {
  static std::vector<double> waits;
  return waits;
}

struct WaitClock {
  explicit WaitClock(nwTCP& tcp)
      : cut(tcp.SendProgress.Connect([this](int32_t&, int32_t&) { since = Clock::now(); })),
        ready(tcp.SendReady.Connect([this] {
          Waits().push_back(std::chrono::duration<double, std::micro>(Clock::now() - since).count());
        })) {}
  Clock::time_point since;
  nw::Subscription cut, ready;
};

// Sends `bytes` of the payload through `sender` (nwTLS or nwTCP) a chunk
// at a time, as its SendComplete, SendProgress and SendReady tell.
template <class Sender>
class Feeder {
 public:
  Feeder(Sender& sender, std::size_t bytes)
      : sender_(sender), bytes_(bytes), ready_(sender.SendReady.Connect([this] { More(); })) {}

  void More() {
    while (sent_ < bytes_) {
      const std::size_t chunk = std::min(kChunk, bytes_ - sent_);
      bool cut = false;
      auto progress = sender_.SendProgress.Connect([&](int32_t& part, int32_t&) {
        sent_ += static_cast<std::size_t>(part);
        cut = true;
      });
      auto complete = sender_.SendComplete.Connect([&] { sent_ += chunk; });
      if (chunk == kChunk) {
        sender_.wsSendData(WholeChunk());
      } else {
        sender_.wsSendData(nw::ByteArray(Payload().begin(), Payload().begin() + static_cast<std::ptrdiff_t>(chunk)));
      }
      if (cut) return;
    }
    if (finished_ == Clock::time_point()) finished_ = Clock::now();
  }
  // When the last byte was handed over.
  Clock::time_point Finished() const { return finished_; }

 private:
  Sender& sender_;
  Clock::time_point finished_;
  const std::size_t bytes_;
  std::size_t sent_ = 0;
  nw::Subscription ready_;
};

// Runs the loop until the server's byte came back (true) or the
// connection ended.
bool AwaitAnswer(nwTCP& tcp, nw::Event<int32_t>& arrival) {
  bool done = false, ok = false;
  auto answered = arrival.Connect([&](int32_t&) {
    ok = done = true;
    nw::QuitMessageLoop();
  });
  auto closed = tcp.Closed.Connect([&] {
    done = true;
    nw::QuitMessageLoop();
  });
  auto failed = tcp.Error.Connect([&](int32_t&, std::string&) { done = true; });
  while (!done) nw::RunMessageLoop();
  return ok;
}

// One connection through nwTLS: true once the server's byte came back.
bool ThroughNwTls(std::size_t bytes, Sockets sockets) {
  auto tcp = nwTCP::New();
  auto tls = nwTLS::New();
  // Before nwTLS's own handlers, so that a wait ends where the TCP object
  // tells of room, not after what nwTLS sends in it.
  WaitClock clock(*tcp);
  tls->UseTCP(tcp);
  tls->CAFile(Files().cert);
  tls->ServerName("bench.nw.test");
  tls->MinVersion("1.3");
  Leave(*tcp, sockets);
  Feeder<nwTLS> feeder(*tls, bytes);
  bool failed = false;
  auto connected = tcp->Connected.Connect([&] { Tune(tcp->SocketHandle(), sockets); });
  auto secured = tls->Secured.Connect([&] {
    tls->wsSendData(CountText(bytes));
    feeder.More();
  });
  auto refused = tls->TLSError.Connect([&](int32_t&, std::string&) {
    failed = true;
    nw::QuitMessageLoop();
  });
  tcp->wsConnect("127.0.0.1", std::to_string(ServerPort(true, sockets)));
  const bool ok = AwaitAnswer(*tcp, tls->DataArrival) && !failed;
  CountTail(feeder.Finished());
  return ok;
}

// The same count through nwTCP alone, to the plain server.
bool ThroughNwTcp(std::size_t bytes, Sockets sockets) {
  auto tcp = nwTCP::New();
  Leave(*tcp, sockets);
  WaitClock clock(*tcp);
  Feeder<nwTCP> feeder(*tcp, bytes);
  auto connected = tcp->Connected.Connect([&] {
    Tune(tcp->SocketHandle(), sockets);
    tcp->wsSendData(CountText(bytes));
    feeder.More();
  });
  tcp->wsConnect("127.0.0.1", std::to_string(ServerPort(false, sockets)));
  const bool ok = AwaitAnswer(*tcp, tcp->DataArrival);
  CountTail(feeder.Finished());
  return ok;
}

// The same with OpenSSL's blocking calls on a socket of its own.
bool ThroughOpenSsl(std::size_t bytes, Sockets sockets) {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
    SSL_CTX_load_verify_locations(c, Files().cert.c_str(), nullptr);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Prepare(fd, sockets);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ServerPort(true, sockets));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    Tune(fd, sockets);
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
      const Clock::time_point finished = Clock::now();
      char k = 0;
      ok = ReadAll(ssl, &k, 1) && k == 'k';
      CountTail(finished);
    }
    SSL_free(ssl);
  }
  ::close(fd);
  ERR_clear_error();
  return ok;
}

enum class Client { OpenSsl, NwTls, NwTcp };

bool Through(Client client, std::size_t bytes, Sockets sockets) {
  switch (client) {
    case Client::OpenSsl: return ThroughOpenSsl(bytes, sockets);
    case Client::NwTls: return ThroughNwTls(bytes, sockets);
    case Client::NwTcp: return ThroughNwTcp(bytes, sockets);
  }
  return false;
}

std::map<std::string, double>& OpenSslRates() {
  static std::map<std::string, double> rates;
  return rates;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

void Run(benchmark::State& state, const std::string& what, Client client, std::size_t bytes, Sockets sockets) {
  static const bool pinned = (Pin("NW_BENCH_CPU"), true);
  (void)pinned;
  Waits().clear();
  Tails().clear();
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!Through(client, bytes, sockets)) {
      state.SkipWithError("the connection failed");
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = static_cast<double>(state.iterations()) / seconds;
  if (bytes > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["per_second"] = rate;
  if (client == Client::OpenSsl) {
    OpenSslRates()[what] = rate;
  } else if (auto other = OpenSslRates().find(what); other != OpenSslRates().end()) {
    state.counters["x_openssl"] = rate / other->second;
  }
  if (bytes == 0) return;
  state.counters["tail_p50_us"] = Percentile(Tails(), 0.5);
  state.counters["tail_max_us"] = Percentile(Tails(), 1.0);
  if (client == Client::OpenSsl) return;
  std::vector<double>& waits = Waits();
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["waits"] = static_cast<double>(waits.size()) / iterations;
  state.counters["waits_10ms"] =
      static_cast<double>(std::count_if(waits.begin(), waits.end(), [](double w) { return w >= 10000; })) / iterations;
  state.counters["wait_p50_us"] = Percentile(waits, 0.5);
  state.counters["wait_p99_us"] = Percentile(waits, 0.99);
  state.counters["wait_max_us"] = Percentile(waits, 1.0);
}

const char* RowName(Sockets sockets) {
  switch (sockets) {
    case Sockets::Fixed: return "bulk/fixed";
    case Sockets::Autotuned: return "bulk/autotuned";
    case Sockets::Stored: return "bulk/stored";
  }
  return "";
}

// The stored buffers hold one segment of loopback's: a smaller count keeps
// those rows to seconds.
void Bulk(benchmark::State& state, Client client, Sockets sockets) {
  Run(state, RowName(sockets), client, sockets == Sockets::Stored ? kStoredBulk : kBulk, sockets);
}
void Handshake(benchmark::State& state, Client client) { Run(state, "handshake", client, 0, Sockets::Fixed); }

BENCHMARK_CAPTURE(Bulk, openssl_fixed, Client::OpenSsl, Sockets::Fixed)->Name("Tls/bulk/fixed/openssl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, nwtls_fixed, Client::NwTls, Sockets::Fixed)->Name("Tls/bulk/fixed/nwTLS")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, nwtcp_fixed, Client::NwTcp, Sockets::Fixed)->Name("Tls/bulk/fixed/nwTCP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, openssl_auto, Client::OpenSsl, Sockets::Autotuned)->Name("Tls/bulk/autotuned/openssl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, nwtls_auto, Client::NwTls, Sockets::Autotuned)->Name("Tls/bulk/autotuned/nwTLS")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, nwtcp_auto, Client::NwTcp, Sockets::Autotuned)->Name("Tls/bulk/autotuned/nwTCP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, openssl_stored, Client::OpenSsl, Sockets::Stored)->Name("Tls/bulk/stored/openssl")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, nwtls_stored, Client::NwTls, Sockets::Stored)->Name("Tls/bulk/stored/nwTLS")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bulk, nwtcp_stored, Client::NwTcp, Sockets::Stored)->Name("Tls/bulk/stored/nwTCP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Handshake, openssl, Client::OpenSsl)->Name("Tls/handshake/openssl")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Handshake, nwtls, Client::NwTls)->Name("Tls/handshake/nwTLS")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
