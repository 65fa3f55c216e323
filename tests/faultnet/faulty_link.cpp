// A faulty point-to-point link between two network namespaces: a TUN
// device in each, and this program between them, passing every IP packet
// from one to the other after dropping, duplicating, delaying and
// reordering some of them. The kernels of our test machines have no netem
// qdisc; this stands in for it, with netem's meaning of the figures:
//
//   loss       a packet is dropped (each copy of a duplicated one on its own)
//   duplicate  a packet is passed on twice, the copy treated as one more packet
//   reorder    a packet is passed on at once, ahead of the packets still
//              held (when none is held, it is delayed like the others)
//   delay      every other packet is held for delay +- jitter (uniform), and
//              these leave in the order they came, so only "reorder" reorders
//
//   faulty_link --near DEV --far DEV --far-netns PATH [--seconds S] [--seed N]
//               [--loss PCT] [--duplicate PCT] [--reorder PCT]
//               [--delay MS] [--jitter MS] [--queue PACKETS] [--counts FILE]
//
// It makes the near device in its own namespace and the far one in the
// namespace whose file is PATH (/run/netns/NAME), prints "ready" once both
// exist, and ends after S seconds (default 600) or on SIGTERM/SIGINT,
// printing what it did to each direction's packets. With --counts it also
// keeps FILE up to date (about once a second, replaced whole) with the sums
// of both directions, one "name number" a line, so that a test can see
// that the link misbehaved while it ran. The devices go away with it. The seed (random unless given) is printed first, so that a run
// can be repeated.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Options {
  std::string nearDevice, farDevice, farNetns, countsFile;
  int seconds = 600;
  uint64_t seed = std::random_device{}();
  double loss = 5, duplicate = 1, reorder = 10;
  int delayMs = 40, jitterMs = 20;
  std::size_t queue = 8192;  // held packets a direction keeps at most
};

struct Counts {
  uint64_t in = 0, out = 0, dropped = 0, duplicated = 0, reordered = 0, delayed = 0, overflow = 0,
           writeErrors = 0;
};

void WriteCounts(const std::string& file, const Counts& a, const Counts& b) {
  const std::string part = file + ".part";
  std::FILE* f = std::fopen(part.c_str(), "w");
  if (f == nullptr) return;
  auto line = [&](const char* name, uint64_t value) {
    std::fprintf(f, "%s %llu\n", name, static_cast<unsigned long long>(value));
  };
  line("in", a.in + b.in);
  line("out", a.out + b.out);
  line("dropped", a.dropped + b.dropped);
  line("duplicated", a.duplicated + b.duplicated);
  line("reordered", a.reordered + b.reordered);
  line("delayed", a.delayed + b.delayed);
  const bool written = std::fclose(f) == 0;
  if (written) std::rename(part.c_str(), file.c_str());
}

struct Held {
  Clock::time_point release;
  Bytes packet;
};

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

// A TUN device without the packet-information header: every read or write
// is one whole IP packet.
int OpenTun(const std::string& name) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, TUNSETIFF, &request) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One direction: packets read from `from` go, faults applied, to `to`.
class Direction {
 public:
  Direction(const char* name, int from, int to, const Options& options, std::mt19937_64& random)
      : name_(name), from_(from), to_(to), options_(options), random_(random) {}

  const Counts& counts() const { return counts_; }

  void ReadAll(Clock::time_point now) {
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return;  // EAGAIN: all read
      ++counts_.in;
      Take(Bytes(buffer, buffer + n), now);
    }
  }

  void ReleaseDue(Clock::time_point now) {
    while (!held_.empty() && held_.front().release <= now) {
      Write(held_.front().packet);
      held_.pop_front();
    }
  }

  // When the next held packet is due, if any.
  bool NextRelease(Clock::time_point& when) const {
    if (held_.empty()) return false;
    when = held_.front().release;
    return true;
  }

  void Print() const {
    std::printf("faulty link %s: in %llu, out %llu, dropped %llu, duplicated %llu, reordered %llu, "
                "delayed %llu, queue overflow %llu, write errors %llu, still held %zu\n",
                name_, static_cast<unsigned long long>(counts_.in), static_cast<unsigned long long>(counts_.out),
                static_cast<unsigned long long>(counts_.dropped),
                static_cast<unsigned long long>(counts_.duplicated),
                static_cast<unsigned long long>(counts_.reordered), static_cast<unsigned long long>(counts_.delayed),
                static_cast<unsigned long long>(counts_.overflow),
                static_cast<unsigned long long>(counts_.writeErrors), held_.size());
  }

 private:
  bool Chance(double percent) { return std::uniform_real_distribution<double>(0, 100)(random_) < percent; }

  void Take(const Bytes& packet, Clock::time_point now) {
    int copies = 1;
    if (Chance(options_.duplicate)) {
      ++counts_.duplicated;
      copies = 2;
    }
    for (int i = 0; i < copies; ++i) {
      if (Chance(options_.loss)) {
        ++counts_.dropped;
      } else if (Chance(options_.reorder) && !held_.empty()) {
        ++counts_.reordered;
        Write(packet);
      } else if (held_.size() >= options_.queue) {
        ++counts_.overflow;
      } else {
        ++counts_.delayed;
        const int ms = std::uniform_int_distribution<int>(options_.delayMs - options_.jitterMs,
                                                          options_.delayMs + options_.jitterMs)(random_);
        // Never before the packet ahead of it: its own release is at most
        // delay + jitter after it came, so this one's is too.
        const auto release = std::max(now + std::chrono::milliseconds(ms),
                                      held_.empty() ? now : held_.back().release);
        held_.push_back({release, packet});
      }
    }
  }

  void Write(const Bytes& packet) {
    if (::write(to_, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size())) {
      ++counts_.out;
    } else {
      ++counts_.writeErrors;
    }
  }

  const char* name_;
  int from_, to_;
  const Options& options_;
  std::mt19937_64& random_;
  std::deque<Held> held_;
  Counts counts_;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(value, &end);
    const bool numeric = errno == 0 && end != value && *end == '\0' && number >= 0;
    if (name == "--near") o.nearDevice = value;
    else if (name == "--far") o.farDevice = value;
    else if (name == "--far-netns") o.farNetns = value;
    else if (name == "--counts") o.countsFile = value;
    else if (!numeric) return false;
    else if (name == "--seconds") o.seconds = static_cast<int>(number);
    else if (name == "--seed") o.seed = std::strtoull(value, nullptr, 10);
    else if (name == "--loss") o.loss = number;
    else if (name == "--duplicate") o.duplicate = number;
    else if (name == "--reorder") o.reorder = number;
    else if (name == "--delay") o.delayMs = static_cast<int>(number);
    else if (name == "--jitter") o.jitterMs = static_cast<int>(number);
    else if (name == "--queue") o.queue = static_cast<std::size_t>(number);
    else return false;
  }
  return !o.nearDevice.empty() && !o.farDevice.empty() && !o.farNetns.empty() && o.seconds > 0 &&
         o.jitterMs <= o.delayMs && o.nearDevice.size() < IFNAMSIZ && o.farDevice.size() < IFNAMSIZ;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: faulty_link --near DEV --far DEV --far-netns PATH [--seconds S] [--seed N] "
                 "[--loss PCT] [--duplicate PCT] [--reorder PCT] [--delay MS] [--jitter MS] [--queue PACKETS] [--counts FILE]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("faulty link: seed %llu, loss %g %%, duplicate %g %%, reorder %g %%, delay %d ms +- %d ms, "
              "at most %d s\n",
              static_cast<unsigned long long>(options.seed), options.loss, options.duplicate, options.reorder,
              options.delayMs, options.jitterMs, options.seconds);

  const int nearFd = OpenTun(options.nearDevice);
  if (nearFd < 0) {
    std::fprintf(stderr, "faulty link: cannot make %s: %s\n", options.nearDevice.c_str(), std::strerror(errno));
    return 1;
  }
  // A TUN device belongs to the namespace its maker was in when it made it.
  const int netns = ::open(options.farNetns.c_str(), O_RDONLY | O_CLOEXEC);
  if (netns < 0 || ::setns(netns, CLONE_NEWNET) < 0) {
    std::fprintf(stderr, "faulty link: cannot enter %s: %s\n", options.farNetns.c_str(), std::strerror(errno));
    return 1;
  }
  ::close(netns);
  const int farFd = OpenTun(options.farDevice);
  if (farFd < 0) {
    std::fprintf(stderr, "faulty link: cannot make %s: %s\n", options.farDevice.c_str(), std::strerror(errno));
    return 1;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;  // no SA_RESTART: poll returns at once
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  std::mt19937_64 random(options.seed);
  Direction outward("near->far", nearFd, farFd, options, random);
  Direction inward("far->near", farFd, nearFd, options, random);
  Direction* directions[] = {&outward, &inward};
  std::printf("ready\n");

  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  auto nextCounts = start;
  while (gStop == 0) {
    auto now = Clock::now();
    if (now >= end) break;
    if (!options.countsFile.empty() && now >= nextCounts) {
      WriteCounts(options.countsFile, outward.counts(), inward.counts());
      nextCounts = now + std::chrono::seconds(1);
    }
    auto wake = std::min(end, options.countsFile.empty() ? end : nextCounts);
    for (Direction* d : directions) {
      Clock::time_point when;
      if (d->NextRelease(when)) wake = std::min(wake, when);
    }
    // Rounded up: a wake a little late costs nothing, one early a loop.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    pollfd fds[2] = {{nearFd, POLLIN, 0}, {farFd, POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(std::max<long long>(0, wait)));
    now = Clock::now();
    for (Direction* d : directions) {
      d->ReadAll(now);
      d->ReleaseDue(now);
    }
  }
  std::printf("faulty link: ended after %.1f s%s\n", std::chrono::duration<double>(Clock::now() - start).count(),
              gStop != 0 ? " (signal)" : " (time limit)");
  outward.Print();
  inward.Print();
  if (!options.countsFile.empty()) WriteCounts(options.countsFile, outward.counts(), inward.counts());
  return 0;
}
