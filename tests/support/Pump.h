// Waiting in tests: pump the thread's message loop until a condition holds
// or a deadline passes. Sleeps in the kernel between deliveries.
#pragma once

#include "norvane5/MessageLoop.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace nwtest {

// True when the condition held before the deadline. Also wakes when `fd`
// (a socket of the test's own, -1 for none) is readable, so that a
// condition on it is seen at once.
inline bool PumpUntil(const std::function<bool()>& done, int fd,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  nw::DispatchPending();
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{nw::MessageLoopFd(), POLLIN, 0}, {fd, POLLIN, 0}};
    ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    nw::DispatchPending();
  }
  return true;
}

inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return PumpUntil(done, -1, limit);
}

// Pumps for the whole period (for "nothing else arrives" checks).
inline void PumpFor(std::chrono::milliseconds period) {
  PumpUntil([] { return false; }, period);
}

// The hermetic run (./test.sh as root) sets NW_TEST_NETNS to the name of
// the network namespace it made, with its DNS server and /etc/hosts.
inline bool InTestNamespace() { return std::getenv("NW_TEST_NETNS") != nullptr; }

}  // namespace nwtest

// Skips the current test outside the hermetic network namespace.
#define NW_REQUIRE_TEST_NAMESPACE()                                                        \
  do {                                                                                     \
    if (!nwtest::InTestNamespace())                                                        \
      GTEST_SKIP() << "needs the test network namespace with its DNS server (run ./test.sh " \
                      "as root)";                                                          \
  } while (0)
