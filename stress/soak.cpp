// A soak of the TCP object: N connection pairs on loopback, each opening,
// exchanging one message of random size both ways (length and checksum in
// front, checked at the other end) and closing, again and again for the
// given time, and then lets the exchanges under way finish, so that every
// message sent is one checked. Every few seconds it prints the cycles, the bytes checked, the
// errors, the resident memory and the open descriptors, so that a leak or a
// stall shows as a trend.
//
//   soak [--pairs N] [--seconds S] [--max-block BYTES] [--every S] [--seed N] [--host ADDRESS]
//
// The clients connect to ADDRESS (127.0.0.1 unless given) at the
// listener's port; the listener takes connections on every address, so an
// address that leads out and back (tests/faultnet/link.bash) soaks a path
// other than loopback.
// Clients read raw (RawDataStream), the accepted ends through the buffer
// (DataArrival and wsGetData), so both receive styles are soaked. The exit
// status is 0 when nothing went wrong.
#include "norvane5/norvane5.h"
#include "norvane5/nwSocketOptions.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int pairs = 50;
  int seconds = 60;
  uint32_t maxBlock = 256 * 1024;
  int every = 5;
  uint64_t seed = 1;
  std::string host = "127.0.0.1";
};

struct Totals {
  uint64_t cycles = 0;
  uint64_t bytesChecked = 0;
  uint64_t bytesSent = 0;  // of the messages whose last byte was handed to the socket
  uint64_t errors = 0;  // Error events, bad checksums, short or long messages, stalls
  std::map<std::string, uint64_t> kinds;
};

Totals gTotals;

void Fault(const std::string& what) {
  ++gTotals.errors;
  ++gTotals.kinds[what];
}

uint32_t Checksum(const uint8_t* bytes, std::size_t size) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

void PutWord(nw::ByteArray& out, std::size_t at, uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetWord(const nw::ByteArray& in, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
  return v;
}

// One end of a connection: sends its message, takes the peer's and checks it.
class Side {
 public:
  Side(std::shared_ptr<nwTCP> tcp, bool raw, std::mt19937_64& random, const Options& options)
      : tcp_(std::move(tcp)), random_(random), options_(options) {
    tcp_->UseBuffer(!raw);
    subs_.push_back(tcp_->Error.Connect([this](int32_t& number, std::string& text) {
      Fault("Error(" + std::to_string(number) + ") " + text);
    }));
    subs_.push_back(tcp_->SendComplete.Connect([this] { sent_ += chunk_; }));
    subs_.push_back(tcp_->SendProgress.Connect([this](int32_t& sent, int32_t&) { sent_ += static_cast<std::size_t>(sent); }));
    subs_.push_back(tcp_->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      Take(bytes.data(), static_cast<std::size_t>(amount));
    }));
    subs_.push_back(tcp_->DataArrival.Connect([this](int32_t&) {
      nw::Variant data = nw::ByteArray();
      tcp_->wsGetData(data);
      if (const auto* bytes = std::get_if<nw::ByteArray>(&data)) {
        if (!(bytes->size() == 1 && (*bytes)[0] == 0)) Take(bytes->data(), bytes->size());  // 1 zero: nothing stored
      }
    }));
  }

  nwTCP& tcp() { return *tcp_; }

  // A new connection: a new message to send, nothing received yet.
  void Begin() {
    const uint32_t size = std::uniform_int_distribution<uint32_t>(1, options_.maxBlock)(random_);
    out_.assign(8 + size, 0);
    for (std::size_t i = 8; i < out_.size(); i += 8) {
      const uint64_t r = random_();
      std::memcpy(out_.data() + i, &r, std::min<std::size_t>(8, out_.size() - i));
    }
    PutWord(out_, 0, size);
    PutWord(out_, 4, Checksum(out_.data() + 8, size));
    sent_ = 0;
    counted_ = false;
    in_.clear();
    checked_ = false;
    started_ = Clock::now();
  }

  void Pump() {
    while (sent_ < out_.size() && tcp_->IsWriteAble() && tcp_->State() == sckTCPConnected) {
      chunk_ = std::min<std::size_t>(128 * 1024, out_.size() - sent_);
      const std::size_t before = sent_;
      tcp_->wsSendData(nw::ByteArray(out_.begin() + static_cast<std::ptrdiff_t>(sent_),
                                     out_.begin() + static_cast<std::ptrdiff_t>(sent_ + chunk_)));
      if (sent_ - before < chunk_) break;  // full: wait for room
    }
    if (Sent() && !counted_) {
      counted_ = true;
      gTotals.bytesSent += out_.size() - 8;
    }
  }

  bool Sent() const { return !out_.empty() && sent_ == out_.size(); }
  bool Checked() const { return checked_; }
  bool Stalled() const { return !out_.empty() && Clock::now() - started_ > std::chrono::seconds(30); }
  void Idle() { out_.clear(); }
  bool IsIdle() const { return out_.empty(); }

 private:
  void Take(const uint8_t* bytes, std::size_t size) {
    in_.insert(in_.end(), bytes, bytes + size);
    if (in_.size() < 8) return;
    const uint32_t length = GetWord(in_, 0);
    if (in_.size() > 8 + static_cast<std::size_t>(length)) {
      Fault("more bytes than the message holds");
      return;
    }
    if (in_.size() < 8 + static_cast<std::size_t>(length)) return;
    if (Checksum(in_.data() + 8, length) != GetWord(in_, 4)) {
      Fault("checksum mismatch");
      return;
    }
    gTotals.bytesChecked += length;
    checked_ = true;
  }

  std::shared_ptr<nwTCP> tcp_;
  std::mt19937_64& random_;
  const Options& options_;
  nw::ByteArray out_;
  std::size_t sent_ = 0;
  std::size_t chunk_ = 0;
  bool counted_ = false;  // in bytesSent
  nw::ByteArray in_;
  bool checked_ = false;
  Clock::time_point started_;
  std::vector<nw::Subscription> subs_;
};

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4;
}

long OpenDescriptors() {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc + 1; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--host") {
      o.host = argv[++i];
      continue;
    }
    const long v = std::strtol(argv[++i], nullptr, 10);
    if (v <= 0) return false;
    if (a == "--pairs") o.pairs = static_cast<int>(v);
    else if (a == "--seconds") o.seconds = static_cast<int>(v);
    else if (a == "--max-block") o.maxBlock = static_cast<uint32_t>(v);
    else if (a == "--every") o.every = static_cast<int>(v);
    else if (a == "--seed") o.seed = static_cast<uint64_t>(v);
    else return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: soak [--pairs N] [--seconds S] [--max-block BYTES] [--every S] [--seed N] [--host ADDRESS]\n");
    return 2;
  }
  std::mt19937_64 random(options.seed);

  auto listener = nwTCP::New();
  std::vector<std::unique_ptr<Side>> clients, servers;
  auto offer = listener->ConnectionRequest.Connect([&](nw::Boolean& allow, int32_t& id, std::string&, int32_t&) {
    Side* free = nullptr;
    for (auto& s : servers) {
      if (s->tcp().State() == sckTCPClosed) free = s.get();
    }
    if (free == nullptr) {
      servers.push_back(std::make_unique<Side>(nwTCP::New(), false, random, options));
      free = servers.back().get();
    }
    allow = true;
    free->Begin();
    free->tcp().wsAccept(id);
  });
  // Every client may connect at the same moment; a backlog shorter than
  // that drops handshakes, and the kernel later resets those connections.
  listener->SocketOptions()->AcceptQueue(options.pairs);
  listener->wsBind();
  if (listener->State() != sckTCPListening) {
    std::fprintf(stderr, "soak: cannot listen\n");
    return 1;
  }
  const std::string port = std::to_string(listener->LocalPort());
  for (int i = 0; i < options.pairs; ++i) {
    clients.push_back(std::make_unique<Side>(nwTCP::New(), true, random, options));
  }
  auto connect = [&](Side& c) {
    c.Begin();
    c.tcp().wsConnect(options.host, port);
  };
  for (auto& c : clients) connect(*c);

  std::printf("soak: %d pairs, %d s, messages of 1 to %u bytes each way, to %s\n", options.pairs, options.seconds,
              options.maxBlock, options.host.c_str());
  std::printf("%8s %10s %14s %7s %9s %5s\n", "seconds", "cycles", "bytes checked", "errors", "RSS KiB", "fds");
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  auto nextReport = start;
  // Once the time is up, no new exchange starts, and the run ends when every
  // exchange under way has been checked at both ends (or has been found
  // stalled).
  auto settled = [&] {
    return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->IsIdle(); }) &&
           std::all_of(servers.begin(), servers.end(), [](const auto& s) { return s->IsIdle() || s->Checked(); });
  };
  for (;;) {
    const auto now = Clock::now();
    const bool draining = now >= end;
    if (now >= nextReport) {
      std::printf("%8.0f %10llu %14llu %7llu %9ld %5ld\n",
                  std::chrono::duration<double>(now - start).count(),
                  static_cast<unsigned long long>(gTotals.cycles),
                  static_cast<unsigned long long>(gTotals.bytesChecked),
                  static_cast<unsigned long long>(gTotals.errors), ResidentKiB(), OpenDescriptors());
      std::fflush(stdout);
      nextReport += std::chrono::seconds(options.every);
    }
    if (draining && settled()) break;
    pollfd p{nw::MessageLoopFd(), POLLIN, 0};
    ::poll(&p, 1, 10);
    nw::DispatchPending();
    for (auto& s : servers) s->Pump();
    for (auto& c : clients) {
      c->Pump();
      const nwTCPState state = c->tcp().State();
      if (c->Sent() && c->Checked()) {
        ++gTotals.cycles;
        c->tcp().wsClose();
        if (draining) c->Idle();
        else connect(*c);
      } else if (!c->IsIdle() && (c->Stalled() || state == sckTCPClosed || state == sckTCPError)) {
        // Closed before its exchange was done (or stuck): counted, and again.
        Fault(c->Stalled() ? "a stalled exchange" : "a connection closed early");
        c->tcp().wsClose();
        if (draining) c->Idle();
        else connect(*c);
      }
    }
    // An accepted end whose peer closed before its message was whole.
    for (auto& s : servers) {
      if (draining && !s->IsIdle() && !s->Checked() && s->Stalled()) {
        Fault("a stalled exchange");
        s->Idle();
      }
    }
  }
  const Totals totals = gTotals;
  // Closing in the middle of exchanges makes the other ends see resets:
  // not counted.
  for (auto& c : clients) c->tcp().wsClose();
  nw::DoEvents();
  gTotals = totals;
  if (gTotals.bytesSent != gTotals.bytesChecked) Fault("bytes sent that were never checked");
  std::printf("soak: %llu cycles, %llu bytes sent, %llu bytes checked, %llu errors, %.1f s\n",
              static_cast<unsigned long long>(gTotals.cycles), static_cast<unsigned long long>(gTotals.bytesSent),
              static_cast<unsigned long long>(gTotals.bytesChecked), static_cast<unsigned long long>(gTotals.errors),
              std::chrono::duration<double>(Clock::now() - start).count());
  for (const auto& [what, count] : gTotals.kinds) {
    std::printf("  %llu x %s\n", static_cast<unsigned long long>(count), what.c_str());
  }
  return gTotals.errors == 0 ? 0 : 1;
}
