// The performance table: every figure measured in this run, the
// contestants of a row interleaved round by round (the order rotates), the
// process pinned to one processor, and each ratio taken within a round
// before the median over the rounds is reported with its spread.
//
//   compare [--rounds N] [--round-trips K] [--bulk-mb M] [--only GROUP]
//       the table (GROUP: bounce, udp, many, teardown, memory, bulk, dns; dns needs
//       a namespace of its own where it may serve 127.0.0.1:53, which
//       compare.sh makes)
//   compare --syscalls K                                   K round trips per
//       contestant, each between two getppid() calls, for strace to count
//
//   compare --bulk-sender plain|library --port P --bytes B --cpu C --buffer S
//       the sending process of the two-process bulk row, which starts it
//
// bench/compare.sh builds it in release and runs both.
#include "Bulk.h"
#include "Lookups.h"
#include "ManyBounce.h"
#include "OtherLoops.h"
#include "UdpBounce.h"

#include "norvane5/nwDNS.h"
#include "norvane5/nwUDP.h"

#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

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

// The processor the table runs on (NW_BENCH_CPU, or the last one the
// process may use) and the one a second process of the two-process rows
// runs on (NW_BENCH_PEER_CPU, or the last other one; -1 when there is none).
struct Processors {
  int own = -1, peer = -1;
};

Processors ChooseProcessors() {
  Processors p;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return p;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(static_cast<std::size_t>(i), &allowed)) p.own = i;
  }
  if (const char* chosen = std::getenv("NW_BENCH_CPU")) p.own = std::atoi(chosen);
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (i != p.own && CPU_ISSET(static_cast<std::size_t>(i), &allowed)) p.peer = i;
  }
  if (const char* chosen = std::getenv("NW_BENCH_PEER_CPU")) p.peer = std::atoi(chosen);
  return p;
}

// Pins the process to one processor: the round trips then never migrate
// and the baseline stays put. Returns it, or -1.
int Pin(int cpu) {
  if (cpu < 0) return -1;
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

// Runs every contestant `runs` times per round, one after the other in an
// order that rotates, and returns each one's per-round results: its
// fastest run of the round. A machine shared with other work slows single
// runs by up to twice at random (memory bandwidth, interrupts deferred to
// their thread); the fastest of a few runs close together is what the
// contestant itself costs.
std::map<std::string, std::vector<double>> Interleave(const std::vector<Contestant>& contestants, int rounds,
                                                      int runs = 1) {
  std::map<std::string, std::vector<double>> results;
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, double> fastest;
    for (int run = 0; run < runs; ++run) {
      for (std::size_t k = 0; k < contestants.size(); ++k) {
        const Contestant& c = contestants[(k + static_cast<std::size_t>(round * runs + run)) % contestants.size()];
        const double ns = c.run();
        if (ns < 0) {
          std::fprintf(stderr, "compare: %s failed\n", c.name.c_str());
          std::exit(1);
        }
        const auto [it, first] = fastest.try_emplace(c.name, ns);
        if (!first) it->second = std::min(it->second, ns);
      }
    }
    for (const auto& [name, ns] : fastest) results[name].push_back(ns);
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
  std::string only;  // one row group: bounce, udp, many, teardown, memory, bulk, dns
  int peerCpu = -1;  // for the second process of the two-process rows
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

// The datagram round trip: two nwUDP objects in either receive style
// against two plain datagram sockets in an epoll loop.
void UdpRow(const Options& o) {
  udpbounce::EpollBounce epoll;
  udpbounce::EpollBounce epollLikeThePlatform(true);
  udpbounce::LibraryBounce raw, buffered;
  if (!epoll.Open() || !epollLikeThePlatform.Open() || !raw.Open(bounce::Receive::RawDataStream) || !buffered.Open(bounce::Receive::DataArrival)) {
    std::fprintf(stderr, "compare: no datagram sockets\n");
    std::exit(1);
  }
  const int64_t k = o.roundTrips;
  const std::vector<Contestant> all = {
      {"epoll", [&] { return TimeBounce(epoll, k); }},
      {"epoll2", [&] { return TimeBounce(epollLikeThePlatform, k); }},
      {"raw", [&] { return TimeBounce(raw, k); }},
      {"buffered", [&] { return TimeBounce(buffered, k); }},
  };
  Interleave(all, 1);  // a warm-up round that is not counted
  auto r = Interleave(all, o.rounds);
  const Spread epollUs = SpreadOf(r["epoll"]);
  const auto vsEpoll = [&](const char* name) { return RatioText(SpreadOf(Ratios(r[name], r["epoll"]))); };
  PrintRow("64-byte datagram round trip, two `nwUDP`, vs plain epoll",
           "RawDataStream " + vsEpoll("raw") + ", DataArrival " + vsEpoll("buffered") +
               "; epoll reading as the platform must (edge-triggered, recvmmsg of two) " + vsEpoll("epoll2") +
               Format("; epoll %.2f µs (%.2f–%.2f)", epollUs.median / 1000, epollUs.low / 1000, epollUs.high / 1000),
           "≤ 1.05×");
}

// Nanoseconds to release `objects` in creation order or newest first.
double Release(std::vector<std::shared_ptr<nwTCP>>& objects, bool oldestFirst) {
  const auto start = Clock::now();
  if (oldestFirst) {
    for (auto& object : objects) object.reset();
  } else {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) it->reset();
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double Teardown(int count, bool oldestFirst) {
  std::vector<std::shared_ptr<nwTCP>> objects;
  objects.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) objects.push_back(nwTCP::New());
  return Release(objects, oldestFirst);
}

// The same for connected objects: `count` ends of count / 2 connections.
double ConnectedTeardown(bounce::Listener& listener, int count, bool oldestFirst) {
  std::vector<std::shared_ptr<nwTCP>> objects;
  objects.reserve(static_cast<std::size_t>(count));
  while (objects.size() < static_cast<std::size_t>(count)) {
    auto [client, server] = listener.Connect(true);
    if (!client) return -1;
    objects.push_back(std::move(client));
    objects.push_back(std::move(server));
  }
  win::PumpOnce();
  const double ns = Release(objects, oldestFirst);
  win::PumpOnce();  // what the closes left queued, before the next case
  return ns;
}

void TeardownRows(const Options& o) {
  bounce::Listener listener;
  const std::vector<Contestant> cases = {
      {"old2500", [] { return Teardown(2500, true); }},
      {"old5000", [] { return Teardown(5000, true); }},
      {"new5000", [] { return Teardown(5000, false); }},
      {"old10000", [] { return Teardown(10000, true); }},
      {"cold2500", [&] { return ConnectedTeardown(listener, 2500, true); }},
      {"cold5000", [&] { return ConnectedTeardown(listener, 5000, true); }},
      {"cnew5000", [&] { return ConnectedTeardown(listener, 5000, false); }},
      {"cold10000", [&] { return ConnectedTeardown(listener, 10000, true); }},
  };
  auto r = Interleave(cases, std::max(3, o.rounds / 3));
  const auto perObject = [&](const std::string& name, double count) { return SpreadOf(r[name]).median / count / 1000; };
  for (const std::string kind : {"", "c"}) {
    const Spread old5 = SpreadOf(r[kind + "old5000"]), new5 = SpreadOf(r[kind + "new5000"]);
    PrintRow(kind.empty() ? "releasing 5,000 created objects in creation order vs newest first"
                          : "releasing 5,000 connected objects (2,500 connections) in creation order vs newest first",
             Format("%.1f ms vs %.1f ms: ", old5.median / 1e6, new5.median / 1e6) +
                 RatioText(SpreadOf(Ratios(r[kind + "old5000"], r[kind + "new5000"]))) +
                 Format("; per object in creation order at 2,500 / 5,000 / 10,000: %.2f / %.2f / %.2f µs",
                        perObject(kind + "old2500", 2500), perObject(kind + "old5000", 5000),
                        perObject(kind + "old10000", 10000)),
             "≤ 2×, and linear in the count");
  }
}

// Bytes the program holds from the allocator (main arena and mappings);
// the table runs on one thread, so its objects live in the main arena.
double HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// User-space bytes per object: the heap's growth while `count` objects
// that make() returns are alive, over the count.
template <typename Make>
double BytesPerObject(int count, Make make) {
  using Object = decltype(make());
  std::vector<Object> objects;
  objects.reserve(static_cast<std::size_t>(count));
  const double before = HeapInUse();
  for (int i = 0; i < count; ++i) {
    Object object = make();
    if (!object) return -1;
    objects.push_back(std::move(object));
  }
  win::PumpOnce();
  const double bytes = (HeapInUse() - before) / count;
  objects.clear();
  win::PumpOnce();
  return bytes;
}

void MemoryRow() {
  constexpr int kCount = 10000;
  bounce::Listener listener;
  // A connected pair is one object of the list; its two ends count.
  const auto connected = [&] {
    auto pair = listener.Connect(true);
    return pair.first ? std::make_shared<decltype(pair)>(std::move(pair)) : nullptr;
  };
  std::string text;
  // Each is measured once before, so that what the first object of a
  // kind sets up for all (the session, tables) is not counted.
  for (int pass = 0; pass < 2; ++pass) {
    const int count = pass == 0 ? 100 : kCount;
    const double created = BytesPerObject(count, [] { return nwTCP::New(); });
    const double pairs = BytesPerObject(count / 2, connected) / 2;
    const double udp = BytesPerObject(count, [] { return nwUDP::New(); });
    const double dns = BytesPerObject(count, [] { return nwDNS::New(); });
    text = Format("connected `nwTCP` %.0f, created `nwTCP` %.0f", pairs, created) +
           Format(", created `nwUDP` %.0f, `nwDNS` %.0f", udp, dns) +
           Format(" (libuv's `uv_tcp_t`: %.0f)", static_cast<double>(sizeof(uv_tcp_t)));
  }
  PrintRow("user-space bytes per object at 10,000 (heap growth over the count)", text,
           "≤ 1,024 per connected `nwTCP`");
}

// Many connections bouncing at once, against plain epoll and libuv on as
// many connections. Each contestant's connections are made for its turn
// and closed after it, so that one contestant at a time holds descriptors:
// the levels are 1,000 and 10,000 connections, or as many as two
// descriptors each allow under the process's limit.
void ManyRows(const Options& o) {
  const auto fitting = static_cast<int>((bounce::RaiseDescriptorLimit() - bounce::kSpareDescriptors) / 2);
  for (const int connections : {1000, std::min(10000, fitting)}) {
    const int64_t trips = std::max<int64_t>(2, 40000 / connections);
    const double total = static_cast<double>(connections) * static_cast<double>(trips);
    // One short run first, then the timed one; ns per round trip.
    const auto timed = [total, trips](auto run) {
      if (!run(1)) return -1.0;
      const auto start = Clock::now();
      if (!run(trips)) return -1.0;
      return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / total;
    };
    const auto library = [&](bounce::Receive style) {
      bounce::Listener listener;
      bounce::LibraryMany many(listener, connections);
      if (!many.Usable(connections)) return -1.0;
      return timed([&](int64_t k) { return many.Run(k, style); });
    };
    const std::vector<Contestant> cases = {
        {"epoll",
         [&] {
           bounce::EpollMany many(bounce::PlainPairs(connections));
           return many.Usable() ? timed([&](int64_t k) { return many.Run(k); }) : -1.0;
         }},
        {"libuv",
         [&] {
           bounce::UvMany many(bounce::PlainPairs(connections));
           return many.Usable() ? timed([&](int64_t k) { return many.Run(k); }) : -1.0;
         }},
        {"raw", [&] { return library(bounce::Receive::RawDataStream); }},
        {"buffered", [&] { return library(bounce::Receive::DataArrival); }},
    };
    auto r = Interleave(cases, std::max(3, o.rounds / 2));
    const Spread epollNs = SpreadOf(r["epoll"]);
    const auto vsEpoll = [&](const char* name) { return RatioText(SpreadOf(Ratios(r[name], r["epoll"]))); };
    PrintRow(Format("%.0f connections all bouncing 64 bytes in one loop, %.0f round trips each, vs plain epoll",
                    connections, static_cast<double>(trips))
                 .c_str(),
             "RawDataStream " + vsEpoll("raw") + ", DataArrival " + vsEpoll("buffered") + "; libuv " +
                 vsEpoll("libuv") +
                 Format("; epoll %.2f µs per round trip (%.2f–%.2f)", epollNs.median / 1000, epollNs.low / 1000,
                        epollNs.high / 1000),
             "≤ 1.05×, at or ahead of libuv");
  }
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

// The sending process of a two-process row: this program started again
// with --bulk-sender.
int SpawnSender(const char* kind, const std::string& port, std::size_t bytes, int cpu, int bufferSize) {
  const std::string total = std::to_string(bytes), processor = std::to_string(cpu),
                    size = std::to_string(bufferSize);
  const char* args[] = {"compare",       "--bulk-sender", kind,         "--port", port.c_str(), "--bytes",
                        total.c_str(),   "--cpu",         processor.c_str(), "--buffer", size.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) return -1;
  return pid;
}

// Seconds back from receive() when the sender also succeeded.
template <typename Receive>
double WithSender(int pid, Receive receive) {
  if (pid < 0) return -1;
  const double seconds = receive();
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds;
}

void TwoProcessBulkRow(const Options& o) {
  constexpr int size = 4 << 20;
  if (o.peerCpu < 0) {
    PrintRow("bulk in two processes", "not measured: only one processor", "");
    return;
  }
  const std::size_t bytes = o.bulkBytes;
  int plainPort = 0;
  const bounce::Descriptor plainListener = bulk::PlainListener(size, plainPort);
  bounce::Listener listener(size);
  const auto library = [&](bounce::Receive style) {
    return WithSender(SpawnSender("library", listener.Port(), bytes, o.peerCpu, size),
                      [&] { return bulk::LibraryReceive(listener, bytes, style); }) *
           1e9;
  };
  const std::vector<Contestant> cases = {
      {"plain",
       [&] {
         return WithSender(SpawnSender("plain", std::to_string(plainPort), bytes, o.peerCpu, size),
                           [&] { return bulk::PlainReceive(plainListener, bytes); }) *
                1e9;
       }},
      {"raw", [&] { return library(bounce::Receive::RawDataStream); }},
      {"buffered", [&] { return library(bounce::Receive::DataArrival); }},
  };
  // Each round takes every contestant's fastest of three runs (see
  // Interleave); a round first that is not counted starts the senders'
  // program and the arrays from cold.
  constexpr int kRuns = 3;
  Interleave(cases, 1);
  auto r = Interleave(cases, std::max(5, o.rounds), kRuns);
  const Spread plain = SpreadOf(r["plain"]);
  const char* congestion = bulk::WindowCongestion();
  PrintRow(Format("%.0f MB one way, sender and receiver in two processes on two processors, 4 MB buffers, speed vs a "
                  "plain epoll socket, fastest of %.0f runs per round",
                  static_cast<double>(bytes >> 20), kRuns)
               .c_str(),
           Format("plain %.3f GB/s (%.3f–%.3f; 256 KB reads, ", static_cast<double>(bytes) / plain.median,
                  static_cast<double>(bytes) / plain.high, static_cast<double>(bytes) / plain.low) +
               (congestion ? std::string(congestion) : std::string("the system's congestion control")) + "): " +
               "raw " +
               RatioText(SpreadOf(Ratios(r["plain"], r["raw"]))) + ", buffered " +
               RatioText(SpreadOf(Ratios(r["plain"], r["buffered"]))),
           "≥ 0.9×");
}

// The sender's side of a two-process row; the exit status says whether it
// sent everything.
int BulkSender(int argc, char** argv) {
  std::string kind, port;
  std::size_t bytes = 0;
  int cpu = -1, size = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") port = argv[i + 1];
    else if (flag == "--bytes") bytes = static_cast<std::size_t>(std::atoll(argv[i + 1]));
    else if (flag == "--cpu") cpu = std::atoi(argv[i + 1]);
    else if (flag == "--buffer") size = std::atoi(argv[i + 1]);
    else if (i == 2) kind = argv[2], --i;
  }
  Pin(cpu);
  if (kind == "plain") return bulk::PlainSend(std::atoi(port.c_str()), bytes, size) ? 0 : 1;
  win::WSADATA data{};
  if (win::WSAStartup(win::WINSOCK_VERSION_1_1, &data) != 0) return 1;
  const bool sent = bulk::LibrarySend(port, bytes, size);
  win::WSACleanup();
  return sent ? 0 : 1;
}

// Receives the answers of nwDNS jobs.
class DnsAnswers final : public nwNotifyDNS {
 public:
  explicit DnsAnswers(std::function<void(bool)> done) : done_(std::move(done)) {}
  void DNSSingleJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, nw::Boolean&,
                        nw::Boolean& rError, int32_t&, std::string&) override {
    done_(static_cast<bool>(rError));
  }
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, nw::Boolean&, nw::Boolean&,
                  int32_t&, std::string&) override {}

 private:
  std::function<void(bool)> done_;
};

// `total` names through `objects` nwDNS objects, each starting its next
// job once the last one is told, outside the report.
lookups::Outcome DnsObjectRun(int total, int objects) {
  static int series = 0;
  ++series;
  lookups::Outcome outcome;
  int started = 0, done = 0;
  std::vector<std::shared_ptr<nwDNS>> dns;
  std::vector<std::shared_ptr<DnsAnswers>> answers;
  std::vector<int> idle;  // objects with no job, next to start one
  for (int i = 0; i < objects; ++i) {
    dns.push_back(nwDNS::New());
    answers.push_back(std::make_shared<DnsAnswers>([&, i](bool error) {
      ++done;
      if (error) ++outcome.failed;
      idle.push_back(i);
    }));
    idle.push_back(i);
  }
  const auto start = Clock::now();
  while (done < total) {
    while (!idle.empty() && started < total) {
      const auto i = static_cast<std::size_t>(idle.back());
      idle.pop_back();
      std::string name = "d" + std::to_string(series) + "-" + std::to_string(started++) + ".bench.test";
      if (dns[i]->DNS(name, answers[i]) == -1) ++outcome.refused;  // told at once, as case 4
    }
    if (done >= total || !win::WaitPending(60000)) break;
    win::PumpOnce();
  }
  if (done == total) outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return outcome;
}

void LookupRows(const Options& options) {
  const int lookupRounds = std::min(options.rounds, 5);  // the dead server's row costs a time-out a round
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
  // The platform and the reference alternate, round by round.
  const auto rounds = [&](int total, int inFlight, bool perSecond) {
    std::vector<double> platform, reference;
    int refused = 0, failed = 0, lost = 0;
    for (int round = 0; round < lookupRounds; ++round) {
      for (const bool own : {round % 2 == 0, round % 2 != 0}) {
        const lookups::Outcome o = own ? lookups::Run(total, inFlight) : lookups::Reference(total, inFlight);
        if (o.seconds <= 0) {
          ++lost;
          continue;
        }
        (own ? platform : reference).push_back(perSecond ? total / o.seconds : o.seconds);
        if (own) {
          refused += o.refused;
          failed += o.failed;
        }
      }
    }
    const char* unit = perSecond ? "%.0f/s (%.0f–%.0f)" : "%.2f s (%.2f–%.2f)";
    const Spread p = SpreadOf(platform), r = SpreadOf(reference);
    return Format(unit, p.median, p.low, p.high) + ", one thread per name in flight " +
           Format(unit, r.median, r.low, r.high) +
           Format("; platform %.0f refusals, %.0f errors", refused, failed) +
           (lost > 0 ? Format(", %.0f runs unfinished", lost) : std::string());
  };
  {
    lookups::DelayedServer server(std::chrono::milliseconds(50));
    PrintRow("platform lookups/s with 1,000 in flight, server answering after 50 ms (5,000 names)",
             rounds(5000, 1000, true), "≥ 5,000/s");
  }
  std::fflush(stdout);
  {
    lookups::DelayedServer server(std::chrono::milliseconds(-1));
    PrintRow("1,000 names all in flight, server that never answers (resolver time-out 1 s, one attempt)",
             rounds(1000, 1000, false), "≤ 2 s (twice the time-out); every name an error");
  }
  std::fflush(stdout);
  {
    lookups::DelayedServer server(std::chrono::milliseconds(0));
    std::string text;
    for (const int objects : {1, 100}) {
      const lookups::Outcome o = DnsObjectRun(1000, objects);
      text += Format("%.0f objects: ", objects) +
              (o.seconds > 0 ? Format("%.0f/s", 1000 / o.seconds) : std::string("failed")) +
              Format(" (%.0f refusals, %.0f errors); ", o.refused, o.failed);
    }
    PrintRow("1,000 names through `nwDNS` objects, one job each at a time, local server answering at once", text,
             "about 880/s (`DNS` lets pending messages run for 1 ms)");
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
  if (argc > 1 && std::string(argv[1]) == "--bulk-sender") return BulkSender(argc, argv);
  Options o = Parse(argc, argv);
  bounce::RaiseDescriptorLimit();
  const Processors processors = ChooseProcessors();
  o.peerCpu = processors.peer;
  const int cpu = Pin(processors.own);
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
    // First: the platform keeps the memory of a thread's closed sockets'
    // bookkeeping for its next sockets, so after the other rows the heap
    // would grow by less than the objects take.
    if (wanted("memory")) MemoryRow();
    std::fflush(stdout);
    if (wanted("bounce")) BounceRows(o);
    std::fflush(stdout);
    if (wanted("udp")) UdpRow(o);
    std::fflush(stdout);
    if (wanted("many")) ManyRows(o);
    std::fflush(stdout);
    if (wanted("teardown")) TeardownRows(o);
    std::fflush(stdout);
    if (wanted("bulk")) {
      BulkRow(o);
      std::fflush(stdout);
      TwoProcessBulkRow(o);
    }
    std::fflush(stdout);
    if (o.only == "dns") LookupRows(o);  // only where it may serve 127.0.0.1:53
  }
  win::WSACleanup();
  return 0;
}
