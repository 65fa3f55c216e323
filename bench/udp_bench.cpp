// A 64-byte datagram bounced between two ends on one thread over 127.0.0.1,
// so that each round trip is two datagrams and nothing else:
//
//   UdpBounce/epoll_baseline     two non-blocking datagram sockets, one
//                                level-triggered epoll set, recvfrom/sendto
//   UdpBounce/nwUDP_RawDataStream  two bound nwUDP objects with UseBuffer
//                                off; each RawDataStream handler sends back
//   UdpBounce/nwUDP_DataArrival    UseBuffer on; each DataArrival handler
//                                takes the datagram with wsGetData and sends
//
// Counters: "round_trip" is the wall time of one round trip, "x_baseline"
// its ratio to the baseline's (when the baseline ran first), "speed" the
// baseline's time over this case's (1 means as fast as the plain loop); a
// summary follows the table.
#include "UdpBounce.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace {

using udpbounce::EpollBounce;
using udpbounce::kDatagramSize;
using udpbounce::LibraryBounce;
using udpbounce::Receive;
using Clock = std::chrono::steady_clock;

constexpr int64_t kRoundTrips = 500;  // per benchmark iteration

const std::string kBaselineName = "UdpBounce/epoll_baseline";

std::map<std::string, double>& Results() {
  static std::map<std::string, double> results;  // ns per round trip
  return results;
}

void Report(benchmark::State& state, const std::string& name, Clock::duration elapsed) {
  const double roundTrips = static_cast<double>(state.iterations()) * kRoundTrips;
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / roundTrips;
  Results()[name] = ns;
  state.counters["round_trip"] =
      benchmark::Counter(kRoundTrips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (auto baseline = Results().find(kBaselineName); baseline != Results().end() && name != kBaselineName) {
    state.counters["x_baseline"] = ns / baseline->second;
    state.counters["speed"] = baseline->second / ns;
  }
}

// ------------------------------------------------------------ the cases --

void EpollBaseline(benchmark::State& state) {
  EpollBounce bounce;
  if (!bounce.Open()) {
    state.SkipWithError("baseline: no loopback datagram sockets");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!bounce.Run(kRoundTrips)) {
      state.SkipWithError("baseline: the bounce stalled or a call failed");
      return;
    }
  }
  Report(state, kBaselineName, Clock::now() - start);
}

std::string CaseName(Receive style) {
  return std::string("UdpBounce/nwUDP_") + (style == Receive::RawDataStream ? "RawDataStream" : "DataArrival");
}

void NwUdpBounce(benchmark::State& state, Receive style) {
  LibraryBounce bounce;
  if (!bounce.Open(style)) {
    state.SkipWithError("could not bind the two objects");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!bounce.Run(kRoundTrips)) {
      state.SkipWithError("the bounce stalled");
      return;
    }
  }
  Report(state, CaseName(style), Clock::now() - start);
}

void PrintSummary() {
  const auto& results = Results();
  const auto baseline = results.find(kBaselineName);
  std::printf("\nRound trip of two %zu-byte datagrams on one thread over 127.0.0.1 (wall time):\n", kDatagramSize);
  if (baseline != results.end()) std::printf("  %-34s %8.2f us\n", kBaselineName.c_str(), baseline->second / 1000);
  for (const Receive style : {Receive::RawDataStream, Receive::DataArrival}) {
    const auto r = results.find(CaseName(style));
    if (r == results.end()) continue;
    std::printf("  %-34s %8.2f us", r->first.c_str(), r->second / 1000);
    if (baseline != results.end()) std::printf("   speed %.2f x the plain loop", baseline->second / r->second);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark(kBaselineName.c_str(), EpollBaseline)->UseRealTime()->Unit(benchmark::kMicrosecond);
  for (const Receive style : {Receive::RawDataStream, Receive::DataArrival}) {
    benchmark::RegisterBenchmark(CaseName(style).c_str(), [style](benchmark::State& state) {
      NwUdpBounce(state, style);
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
