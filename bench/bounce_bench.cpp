// A small message bounced between two connected ends on one thread over
// 127.0.0.1, so that each round trip is two deliveries and nothing else:
//
//   Bounce/epoll_baseline            two non-blocking sockets, one
//                                    level-triggered epoll set, read()/write()
//   Bounce/nwTCP_RawDataStream/idle:N  two nwTCP objects with UseBuffer off;
//                                    each RawDataStream handler sends back
//   Bounce/nwTCP_DataArrival/idle:N    UseBuffer on; each DataArrival handler
//                                    takes the bytes with wsGetData and sends
//
// with N idle connected nwTCP objects (N/2 connections) on the same thread,
// to see whether they change the cost of a message. Sizes that do not fit the
// descriptor limit (the soft limit is raised to the hard one first) are left
// out. Counters: "round_trip" is the wall time of one round trip,
// "x_baseline" its ratio to the baseline's (when the baseline ran first);
// a summary follows the table.
//
// The loop is the one nw::RunMessageLoop runs (wait, then pump), with a
// bounded wait so that a stalled bounce ends the case instead of the run.
#include "norvane5/nwTCP.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/win.h"  // after the POSIX headers: it undoes their byte-order macros

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageSize = 64;
constexpr int64_t kRoundTrips = 500;  // per benchmark iteration
constexpr int kStallMs = 2000;        // a bounce that waits this long has stalled
constexpr int kIdleSizes[] = {0, 1000, 5000};
constexpr rlim_t kSpareDescriptors = 64;  // listener, epoll, eventfds, timers, the bounce pair

const nw::ByteArray& Payload() {
  static const nw::ByteArray payload = [] {
    nw::ByteArray bytes(kMessageSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
  }();
  return payload;
}

// Nanoseconds per round trip of the last measured run of each case, for the
// ratios and the summary.
std::map<std::string, double>& Results() {
  static std::map<std::string, double> results;
  return results;
}
const std::string kBaselineName = "Bounce/epoll_baseline";

void Report(benchmark::State& state, const std::string& name, Clock::duration elapsed) {
  const double roundTrips = static_cast<double>(state.iterations()) * kRoundTrips;
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / roundTrips;
  Results()[name] = ns;
  state.counters["round_trip"] =
      benchmark::Counter(kRoundTrips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (auto baseline = Results().find(kBaselineName); baseline != Results().end() && name != kBaselineName) {
    state.counters["x_baseline"] = ns / baseline->second;
  }
}

// Pumps the thread's message loop until done() holds; false when nothing
// arrived for kStallMs.
bool PumpUntil(const std::function<bool()>& done) {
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

 private:
  int fd_;
};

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
        const int fd = events[i].data.fd;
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

  bool Add(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  // A 64-byte write into an empty socket buffer is never short.
  static bool Send(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size) == static_cast<ssize_t>(size);
  }

  Descriptor client_;
  Descriptor server_;
  Descriptor epoll_;
  uint8_t buffer_[4096];
};

void EpollBaseline(benchmark::State& state) {
  std::string error;
  auto bounce = EpollBounce::Make(error);
  if (!bounce) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!bounce->Run(kRoundTrips)) {
      state.SkipWithError("baseline: the bounce stalled or a call failed");
      return;
    }
  }
  Report(state, kBaselineName, Clock::now() - start);
}

// ------------------------------------------------------ library objects --

// A listening platform socket on 127.0.0.1 (nwTCP::wsBind would listen on
// every address) whose connections nwTCP objects adopt with wsAccept.
class Listener {
 public:
  Listener() {
    const win::SOCKET s = win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
    if (s == win::INVALID_SOCKET) return;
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
    auto server = nwTCP::New();
    client->UseBuffer(useBuffer);
    server->UseBuffer(useBuffer);
    client->wsConnect("127.0.0.1", port_);
    pollfd pending{socket_, POLLIN, 0};
    if (::poll(&pending, 1, kStallMs) != 1) return {};
    const win::SOCKET accepted = win::accept(socket_, nullptr, nullptr);
    if (accepted == win::INVALID_SOCKET) return {};
    server->wsAccept(accepted);
    if (server->State() != sckTCPConnected) {
      win::closesocket(accepted);
      return {};
    }
    if (!PumpUntil([&] { return client->State() == sckTCPConnected; })) return {};
    return {client, server};
  }

 private:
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
  // Newest first: an object's unsubscription renumbers every subscriber
  // that came after it, so oldest-first would cost time quadratic in the
  // population (seconds for a few thousand).
  void Shrink(std::size_t pairs) {
    while (pairs_.size() > pairs) {
      pairs_.back().second.reset();
      pairs_.back().first.reset();
      pairs_.pop_back();
    }
  }

  std::vector<std::pair<std::shared_ptr<nwTCP>, std::shared_ptr<nwTCP>>> pairs_;
};

Listener* gListener = nullptr;
IdlePopulation* gIdle = nullptr;

enum class Receive { RawDataStream, DataArrival };

// One message in flight: the server end sends back whatever it gets, the
// client end counts a round trip per full message and sends the next.
class LibraryBounce {
 public:
  LibraryBounce(std::shared_ptr<nwTCP> client, std::shared_ptr<nwTCP> server, Receive style)
      : client_(std::move(client)), server_(std::move(server)) {
    if (style == Receive::RawDataStream) {
      subs_.push_back(server_->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
        bytes.resize(static_cast<std::size_t>(amount));  // drop the spare zero at the end
        server_->wsSendData(nw::Variant(std::move(bytes)));
      }));
      subs_.push_back(client_->RawDataStream.Connect(
          [this](nw::ByteArray&, int32_t& amount, nw::Boolean&) { Arrived(static_cast<std::size_t>(amount)); }));
    } else {
      subs_.push_back(server_->DataArrival.Connect([this](int32_t&) {
        server_->wsGetData(serverData_);
        server_->wsSendData(serverData_);
      }));
      subs_.push_back(client_->DataArrival.Connect([this](int32_t&) {
        client_->wsGetData(clientData_);
        Arrived(std::get<nw::ByteArray>(clientData_).size());
      }));
    }
  }

  bool Run(int64_t roundTrips) {
    left_ = roundTrips;
    got_ = 0;
    client_->wsSendData(payload_);
    return PumpUntil([this] { return left_ == 0; });
  }

 private:
  void Arrived(std::size_t amount) {
    got_ += amount;
    if (got_ < kMessageSize) return;
    got_ -= kMessageSize;
    if (--left_ > 0) client_->wsSendData(payload_);
  }

  std::shared_ptr<nwTCP> client_;
  std::shared_ptr<nwTCP> server_;
  const nw::Variant payload_ = Payload();
  nw::Variant serverData_ = nw::ByteArray();
  nw::Variant clientData_ = nw::ByteArray();
  int64_t left_ = 0;
  std::size_t got_ = 0;
  std::vector<nw::Subscription> subs_;
};

void NwTcpBounce(benchmark::State& state, const std::string& name, Receive style, int idle) {
  if (!gListener->Usable()) {
    state.SkipWithError("no listening socket on 127.0.0.1");
    return;
  }
  if (!gIdle->Resize(*gListener, idle)) {
    state.SkipWithError("could not connect the idle objects");
    return;
  }
  auto [client, server] = gListener->Connect(style == Receive::DataArrival);
  if (!client) {
    state.SkipWithError("could not connect the bounce pair");
    return;
  }
  LibraryBounce bounce(client, server, style);
  win::PumpOnce();  // the pair's own connect notices
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!bounce.Run(kRoundTrips)) {
      state.SkipWithError("the bounce stalled");
      return;
    }
  }
  Report(state, name, Clock::now() - start);
}

// --------------------------------------------------------------- main --

// Raises the soft descriptor limit to the hard one; returns the limit.
rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::string CaseName(Receive style, int idle) {
  return std::string("Bounce/nwTCP_") + (style == Receive::RawDataStream ? "RawDataStream" : "DataArrival") +
         "/idle:" + std::to_string(idle);
}

void PrintSummary(const std::vector<int>& sizes) {
  const auto& results = Results();
  const auto baseline = results.find(kBaselineName);
  std::printf("\nRound trip of %zu bytes on one thread over 127.0.0.1 (wall time):\n", kMessageSize);
  if (baseline != results.end()) std::printf("  %-42s %9.2f us\n", kBaselineName.c_str(), baseline->second / 1000);
  for (const Receive style : {Receive::RawDataStream, Receive::DataArrival}) {
    const auto none = results.find(CaseName(style, 0));
    for (const int idle : sizes) {
      const auto r = results.find(CaseName(style, idle));
      if (r == results.end()) continue;
      std::printf("  %-42s %9.2f us", r->first.c_str(), r->second / 1000);
      if (baseline != results.end()) std::printf("   %6.2f x baseline", r->second / baseline->second);
      if (idle != 0 && none != results.end()) std::printf("   %6.2f x idle:0", r->second / none->second);
      std::printf("\n");
    }
  }
  for (const int idle : kIdleSizes) {
    if (std::find(sizes.begin(), sizes.end(), idle) == sizes.end())
      std::printf("  (idle:%d left out: the descriptor limit is too low)\n", idle);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const rlim_t limit = RaiseDescriptorLimit();
  std::vector<int> sizes;
  for (const int idle : kIdleSizes) {
    if (static_cast<rlim_t>(idle) + kSpareDescriptors <= limit) sizes.push_back(idle);
  }

  benchmark::RegisterBenchmark(kBaselineName.c_str(), EpollBaseline)->UseRealTime()->Unit(benchmark::kMicrosecond);
  // Smaller populations first, both styles at each, so the idle objects are
  // only ever added to.
  for (const int idle : sizes) {
    for (const Receive style : {Receive::RawDataStream, Receive::DataArrival}) {
      const std::string name = CaseName(style, idle);
      benchmark::RegisterBenchmark(name.c_str(), [name, style, idle](benchmark::State& state) {
        NwTcpBounce(state, name, style, idle);
      })->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The listener's platform calls need a session of their own.
  win::WSADATA data{};
  if (win::WSAStartup(win::WINSOCK_VERSION_1_1, &data) != 0) {
    std::fprintf(stderr, "WSAStartup failed\n");
    return 1;
  }
  {
    Listener listener;
    IdlePopulation idle;
    gListener = &listener;
    gIdle = &idle;
    benchmark::RunSpecifiedBenchmarks();
    gIdle = nullptr;
    gListener = nullptr;
  }
  win::WSACleanup();
  PrintSummary(sizes);
  benchmark::Shutdown();
  return 0;
}
