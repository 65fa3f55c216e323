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
#include "BounceParts.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace bounce;

constexpr int64_t kRoundTrips = 500;  // per benchmark iteration
constexpr int kIdleSizes[] = {0, 1000, 5000};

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

// ------------------------------------------------------------ baseline --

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

Listener* gListener = nullptr;
IdlePopulation* gIdle = nullptr;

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
