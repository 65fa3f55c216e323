// The performance table: every figure measured in this run, the
// contestants of a row interleaved round by round (the order rotates), the
// process pinned to one processor, and each ratio taken within a round
// before the median over the rounds is reported with its spread.
//
//   compare [--rounds N] [--round-trips K] [--bulk-mb M] [--only GROUP]
//       the table (GROUP: bounce, teardown, bulk, dns; dns needs a namespace of
//       its own where it may serve 127.0.0.1:53, which compare.sh makes)
//   compare --syscalls K                                   K round trips per
//       contestant, each between two getppid() calls, for strace to count
//
// bench/compare.sh builds it in release and runs both.
#include "Bulk.h"
#include "Lookups.h"
#include "OtherLoops.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bounce::Clock;

struct Spread {
  double median, low, high;
};

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// Pins the process to one processor (NW_BENCH_CPU, or the last one it may
// use): the round trips then never migrate and the baseline stays put.
int Pin() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int cpu = -1;
  if (const char* chosen = std::getenv("NW_BENCH_CPU")) {
    cpu = std::atoi(chosen);
  } else {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(static_cast<std::size_t>(i), &allowed)) cpu = i;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(cpu), &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

// One contestant of a row: runs a block and returns its time per unit in
// nanoseconds, negative on failure.
struct Contestant {
  std::string name;
  std::function<double()> run;
};

// Runs every contestant once per round, in an order that rotates, and
// returns each one's per-round results.
std::map<std::string, std::vector<double>> Interleave(const std::vector<Contestant>& contestants, int rounds) {
  std::map<std::string, std::vector<double>> results;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < contestants.size(); ++k) {
      const Contestant& c = contestants[(k + static_cast<std::size_t>(round)) % contestants.size()];
      const double ns = c.run();
      if (ns < 0) {
        std::fprintf(stderr, "compare: %s failed\n", c.name.c_str());
        std::exit(1);
      }
      results[c.name].push_back(ns);
    }
  }
  return results;
}

// a[i] / b[i] round by round.
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

template <typename Bounce>
double TimeBounce(Bounce& bounce, int64_t roundTrips) {
  const auto start = Clock::now();
  if (!bounce.Run(roundTrips)) return -1;
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(roundTrips);
}

struct Options {
  int rounds = 15;
  int64_t roundTrips = 2000;
  std::size_t bulkBytes = std::size_t{256} << 20;
  int64_t syscallRoundTrips = 0;
  std::string only;  // one row group: bounce, teardown, bulk, dns
};

void PrintRow(const char* workload, const std::string& now, const char* goal) {
  std::printf("| %s | %s | %s |\n", workload, now.c_str(), goal);
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string RatioText(const Spread& s) { return Format("%.2f× (%.2f–%.2f)", s.median, s.low, s.high); }

// ------------------------------------------------------------ the rows --

struct Pair {
  std::shared_ptr<nwTCP> client, server;
};

void BounceRows(const Options& o) {
  std::string error;
  auto epoll = bounce::EpollBounce::Make(error);
  auto uv = bounce::UvBounce::Make(error);
  auto asio = bounce::AsioBounce::Make(error);
  if (!epoll || !uv || !asio) {
    std::fprintf(stderr, "compare: %s\n", error.c_str());
    std::exit(1);
  }
  bounce::Listener listener;
  bounce::IdlePopulation idle;
  auto raw = listener.Connect(false);
  auto buffered = listener.Connect(true);
  if (!raw.first || !buffered.first) {
    std::fprintf(stderr, "compare: no nwTCP pair\n");
    std::exit(1);
  }
  bounce::LibraryBounce rawBounce(raw.first, raw.second, bounce::Receive::RawDataStream);
  bounce::LibraryBounce bufferedBounce(buffered.first, buffered.second, bounce::Receive::DataArrival);
  win::PumpOnce();
  const int64_t k = o.roundTrips;
  const std::vector<Contestant> all = {
      {"epoll", [&] { return TimeBounce(*epoll, k); }},
      {"libuv", [&] { return TimeBounce(*uv, k); }},
      {"asio", [&] { return TimeBounce(*asio, k); }},
      {"raw", [&] { return TimeBounce(rawBounce, k); }},
      {"buffered", [&] { return TimeBounce(bufferedBounce, k); }},
  };
  // A warm-up round that is not counted.
  Interleave(all, 1);
  auto r0 = Interleave(all, o.rounds);
  const Spread epollUs = SpreadOf(r0["epoll"]);
  const auto vsEpoll = [&](const char* name) { return SpreadOf(Ratios(r0[name], r0["epoll"])); };
  PrintRow("64-byte round trip, two `nwTCP`, vs plain epoll",
           "RawDataStream " + RatioText(vsEpoll("raw")) + ", DataArrival " + RatioText(vsEpoll("buffered")) +
               "; libuv " + RatioText(vsEpoll("libuv")) + ", Asio " + RatioText(vsEpoll("asio")) +
               Format("; epoll %.2f µs (%.2f–%.2f)", epollUs.median / 1000, epollUs.low / 1000, epollUs.high / 1000),
           "≤ 1.15×");

  // The same pair with idle objects beside it, each population measured
  // against the baseline in its own rounds.
  const std::vector<Contestant> library = {all[0], all[3], all[4]};
  const auto baseRaw = Ratios(r0["raw"], r0["epoll"]);
  const auto baseBuffered = Ratios(r0["buffered"], r0["epoll"]);
  std::string idleText;
  for (const int population : {1000, 5000}) {
    if (!idle.Resize(listener, population)) {
      idleText += Format("%.0f: could not connect them; ", population);
      continue;
    }
    auto r = Interleave(library, o.rounds);
    const double slowRaw = SpreadOf(Ratios(r["raw"], r["epoll"])).median / SpreadOf(baseRaw).median;
    const double slowBuffered = SpreadOf(Ratios(r["buffered"], r["epoll"])).median / SpreadOf(baseBuffered).median;
    idleText += Format("%.0f alive: %.2f× / %.2f×", population, slowRaw, slowBuffered) +
                Format(" (raw %.2f–%.2f× epoll); ", SpreadOf(Ratios(r["raw"], r["epoll"])).low,
                       SpreadOf(Ratios(r["raw"], r["epoll"])).high);
  }
  PrintRow("the same round trip with 1,000 / 5,000 other `nwTCP` alive, vs none (raw / buffered)", idleText,
           "≤ 1.2× at 5,000");
}

// Seconds to release `count` fresh objects in creation order or newest first.
double Teardown(int count, bool oldestFirst) {
  std::vector<std::shared_ptr<nwTCP>> objects;
  objects.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) objects.push_back(nwTCP::New());
  const auto start = Clock::now();
  if (oldestFirst) {
    for (auto& object : objects) object.reset();
  } else {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) it->reset();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void TeardownRow(const Options& o) {
  const std::vector<Contestant> cases = {
      {"old2500", [] { return Teardown(2500, true); }},
      {"old5000", [] { return Teardown(5000, true); }},
      {"new5000", [] { return Teardown(5000, false); }},
      {"old10000", [] { return Teardown(10000, true); }},
  };
  auto r = Interleave(cases, std::max(3, o.rounds / 3));
  const Spread old5 = SpreadOf(r["old5000"]), new5 = SpreadOf(r["new5000"]);
  const auto perObject = [&](const char* name, double count) { return SpreadOf(r[name]).median / count / 1000; };
  PrintRow("releasing 5,000 objects in creation order vs newest first",
           Format("%.1f ms vs %.1f ms: ", old5.median / 1e6, new5.median / 1e6) +
               RatioText(SpreadOf(Ratios(r["old5000"], r["new5000"]))) +
               Format("; per object in creation order at 2,500 / 5,000 / 10,000: %.2f / %.2f / %.2f µs",
                      perObject("old2500", 2500), perObject("old5000", 5000), perObject("old10000", 10000)),
           "≤ 2×, and linear in the count");
}

void BulkRow(const Options& o) {
  std::string text;
  // The buffers nwSocketOptions stores from the start (what a new socket
  // gets), and 4 MB set through it. The small ones wait on delayed
  // acknowledgements, so they move a 32nd of the bytes.
  constexpr int stored = 9898;  // nwSocketOptions' stored sizes (nwSocketOptions.h)
  for (const int size : {stored, 4 << 20}) {
    const std::size_t bytes = size == stored ? o.bulkBytes / 32 : o.bulkBytes;
    bounce::Listener listener(size);
    const std::vector<Contestant> cases = {
        {"plain", [&] { return bulk::PlainTransfer(bytes, size) * 1e9; }},
        {"raw", [&] { return bulk::LibraryTransfer(listener, bytes, bounce::Receive::RawDataStream) * 1e9; }},
        {"buffered", [&] { return bulk::LibraryTransfer(listener, bytes, bounce::Receive::DataArrival) * 1e9; }},
    };
    auto r = Interleave(cases, std::max(3, o.rounds / 3));
    const Spread plain = SpreadOf(r["plain"]);
    // Speed relative to the plain socket: its time over ours.
    text += (size == stored ? Format("%.0f-byte buffers as stored, %.0f MB", size, static_cast<double>(bytes >> 20))
                            : std::string("4 MB buffers")) +
            Format(" (plain %.3f GB/s): ", static_cast<double>(bytes) / plain.median) + "raw " +
            RatioText(SpreadOf(Ratios(r["plain"], r["raw"]))) + ", buffered " +
            RatioText(SpreadOf(Ratios(r["plain"], r["buffered"]))) + "; ";
  }
  PrintRow(Format("%.0f MB one way, 64 KB sends, both receive styles, speed vs a plain socket",
                  static_cast<double>(o.bulkBytes >> 20))
               .c_str(),
           text, "≥ 0.8× with the same buffer settings");
}

void LookupRows() {
  std::string levels;
  {
    lookups::DelayedServer server(std::chrono::milliseconds(0));
    if (!server.Usable()) {
      std::printf("| `nwDNS` lookups | not measured: no DNS server on 127.0.0.1:53 (run as root through compare.sh) | |\n");
      return;
    }
    for (const int inFlight : {1, 10, 100, 1000}) {
      const lookups::Outcome o = lookups::Run(2000, inFlight);
      levels += Format("%.0f in flight: ", inFlight) +
                (o.seconds > 0 ? Format("%.0f/s", 2000 / o.seconds) : std::string("failed")) +
                Format(" (%.0f refusals, %.0f errors); ", o.refused, o.failed);
    }
  }
  PrintRow("platform lookups/s at 1 / 10 / 100 / 1,000 in flight, local server answering at once", levels,
           "no refusals below the descriptor limit");
  {
    lookups::DelayedServer server(std::chrono::milliseconds(50));
    const lookups::Outcome o = lookups::Run(1000, 1000);
    PrintRow("1,000 names, server answering after 50 ms",
             Format("%.2f s (%.0f refusals, %.0f errors)", o.seconds, o.refused, o.failed), "≤ 2 s");
  }
  {
    lookups::DelayedServer server(std::chrono::milliseconds(-1));
    const lookups::Outcome o = lookups::Run(64, 64);
    PrintRow("64 names, server that never answers (resolver time-out 1 s, one attempt)",
             Format("%.2f s (%.0f errors)", o.seconds, o.failed), "≤ one time-out per batch of pool threads");
  }
}

// K round trips per contestant between getppid() markers.
void SyscallRun(int64_t k) {
  std::string error;
  auto epoll = bounce::EpollBounce::Make(error);
  bounce::Listener listener;
  auto raw = listener.Connect(false);
  auto buffered = listener.Connect(true);
  if (!epoll || !raw.first || !buffered.first) std::exit(1);
  bounce::LibraryBounce rawBounce(raw.first, raw.second, bounce::Receive::RawDataStream);
  bounce::LibraryBounce bufferedBounce(buffered.first, buffered.second, bounce::Receive::DataArrival);
  win::PumpOnce();
  ::getppid();
  epoll->Run(k);
  ::getppid();
  rawBounce.Run(k);
  ::getppid();
  bufferedBounce.Run(k);
  ::getppid();
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const long long value = std::atoll(argv[i + 1]);
    if (flag == "--rounds") o.rounds = static_cast<int>(value);
    else if (flag == "--round-trips") o.roundTrips = value;
    else if (flag == "--bulk-mb") o.bulkBytes = static_cast<std::size_t>(value) << 20;
    else if (flag == "--syscalls") o.syscallRoundTrips = value;
    else if (flag == "--only") o.only = argv[i + 1];
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  bounce::RaiseDescriptorLimit();
  const int cpu = Pin();
  win::WSADATA data{};
  if (win::WSAStartup(win::WINSOCK_VERSION_1_1, &data) != 0) return 1;
  if (o.syscallRoundTrips > 0) {
    SyscallRun(o.syscallRoundTrips);
  } else {
    if (o.only != "dns") {
      std::printf("pinned to processor %d; %d rounds of %lld round trips, contestants interleaved; "
                  "median (lowest–highest) of the per-round ratios\n\n",
                  cpu, o.rounds, static_cast<long long>(o.roundTrips));
      std::printf("| workload | measured | goal |\n|---|---|---|\n");
    }
    std::fflush(stdout);
    const auto wanted = [&](const char* group) { return o.only.empty() || o.only == group; };
    if (wanted("bounce")) BounceRows(o);
    std::fflush(stdout);
    if (wanted("teardown")) TeardownRow(o);
    std::fflush(stdout);
    if (wanted("bulk")) BulkRow(o);
    std::fflush(stdout);
    if (o.only == "dns") LookupRows();  // only where it may serve 127.0.0.1:53
  }
  win::WSACleanup();
  return 0;
}
