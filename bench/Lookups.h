// Host lookups through WSAAsyncGetHostByName against a DNS server of the
// benchmark's own: it answers every A question with 127.0.9.1 after a
// chosen delay, or never. Run inside a network namespace whose resolv.conf
// names 127.0.0.1 (bench/compare.sh makes one), so that the system's
// resolver, the hosts file first, asks this server. Beside them the same
// names through gethostbyname_r on threads of their own, one per name in
// flight: what the system's resolver allows without any pool.
#pragma once

#include "BounceParts.h"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace lookups {

using bounce::Clock;

constexpr int32_t kAnswered = 17427;

class DelayedServer {
 public:
  // delay < 0: never answers.
  explicit DelayedServer(std::chrono::milliseconds delay) : delay_(delay) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(53);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A burst of 1,000 questions must not overflow the default buffer: a
    // dropped question would cost the resolver's time-out. Forced past
    // rmem_max where the run may (root, as compare.sh runs it).
    const int room = 8 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    usable_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (usable_) thread_ = std::thread([this] { Serve(); });
  }
  ~DelayedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Usable() const { return usable_; }

 private:
  struct Reply {
    Clock::time_point due;
    sockaddr_in to;
    std::string packet;
  };

  void Serve() {
    std::deque<Reply> replies;  // in arrival order, so in due order
    char packet[512];
    while (!stop_) {
      int wait = 50;
      if (!replies.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(replies.front().due - Clock::now());
        wait = static_cast<int>(std::clamp<long>(left.count(), 0, 50));
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, wait) == 1) {
        for (;;) {  // everything waiting, so that a burst is taken as it came
          sockaddr_in from{};
          socklen_t len = sizeof from;
          const ssize_t n =
              ::recvfrom(fd_, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
          if (n < 0) break;
          if (n >= 12 && delay_.count() >= 0) replies.push_back({Clock::now() + delay_, from, Answer(packet, n)});
        }
      }
      while (!replies.empty() && replies.front().due <= Clock::now()) {
        const Reply& r = replies.front();
        ::sendto(fd_, r.packet.data(), r.packet.size(), 0, reinterpret_cast<const sockaddr*>(&r.to), sizeof r.to);
        replies.pop_front();
      }
    }
  }

  // The question back with one A record pointing at its name.
  static std::string Answer(const char* query, ssize_t size) {
    std::string reply(query, static_cast<size_t>(size));
    reply[2] = static_cast<char>(0x81);  // a response, recursion desired
    reply[3] = static_cast<char>(0x80);  // recursion available, no error
    reply[6] = 0;
    reply[7] = 1;  // one answer
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    // The question ends after its name and four bytes; anything after it
    // (an EDNS record) is dropped.
    size_t end = 12;
    while (end < reply.size() && reply[end] != 0) end += static_cast<std::size_t>(static_cast<unsigned char>(reply[end])) + 1;
    reply.resize(std::min(reply.size(), end + 5));
    const char record[] = {static_cast<char>(0xC0), 12, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 9, 1};
    reply.append(record, sizeof record);
    return reply;
  }

  std::chrono::milliseconds delay_;
  int fd_ = -1;
  bool usable_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Outcome {
  double seconds = -1;
  int refused = 0;  // starts the platform refused (tried again after an answer)
  int failed = 0;   // answers that carried an error
};

// Runs `total` lookups of distinct names with up to `inFlight` outstanding,
// starting the next as each answer comes.
inline Outcome Run(int total, int inFlight) {
  static int series = 0;
  ++series;
  static thread_local int outstanding = 0;
  static thread_local int done = 0;
  static thread_local int failed = 0;
  outstanding = done = failed = 0;
  Outcome outcome;
  const win::HWND hwnd = win::CreateWindowExA(0, "Button", "", 0, 0, 0, 0, 0, win::GetDesktopWindow(), 0, 0, nullptr);
  win::SetWindowLongA(hwnd, win::GWL_WNDPROC,
                      reinterpret_cast<win::LONG_PTR>(+[](win::HWND, int32_t msg, win::WPARAM, win::LPARAM l) {
                        if (msg == kAnswered) {
                          --outstanding;
                          ++done;
                          if ((static_cast<uint32_t>(l) >> 16) != 0) ++failed;
                        }
                        return win::LRESULT{0};
                      }));
  std::vector<std::vector<char>> buffers(static_cast<size_t>(total), std::vector<char>(1040));
  int started = 0;
  const auto start = Clock::now();
  while (done < total) {
    while (started < total && outstanding < inFlight) {
      const std::string name = "n" + std::to_string(series) + "-" + std::to_string(started) + ".bench.test";
      if (win::WSAAsyncGetHostByName(hwnd, kAnswered, name.c_str(), buffers[static_cast<size_t>(started)].data(),
                                     1040) == 0) {
        ++outcome.refused;
        break;  // no room now: after the next answer
      }
      ++started;
      ++outstanding;
    }
    if (!win::WaitPending(60000)) break;
    win::PumpOnce();
  }
  if (done == total) outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.failed = failed;
  win::DestroyWindow(hwnd);
  return outcome;
}

// The same work without the platform: `inFlight` threads, each looking up
// every inFlight-th of `total` distinct names in turn.
inline Outcome Reference(int total, int inFlight) {
  static int series = 0;
  ++series;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int t = 0; t < inFlight; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> scratch(2048);
      for (int i = t; i < total; i += inFlight) {
        const std::string name = "r" + std::to_string(series) + "-" + std::to_string(i) + ".bench.test";
        hostent host{};
        hostent* result = nullptr;
        int error = 0;
        ::gethostbyname_r(name.c_str(), &host, scratch.data(), scratch.size(), &result, &error);
        if (result == nullptr) ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Outcome outcome;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.failed = failed;
  return outcome;
}

}  // namespace lookups
