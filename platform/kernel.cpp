// The kernel calls: the tick count, sleeping, the process id and the
// library's instance handle.

#include "platform/win.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace win {

uint32_t GetTickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Wraps after about 49.7 days, as callers of a 32-bit tick expect.
  return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    ::sched_yield();  // give up the rest of the time slice, as a zero sleep does
    return;
  }
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

LONG_PTR LibraryInstance() {
  // Any address inside the library identifies it and is never 0.
  static const char anchor = 0;
  return reinterpret_cast<LONG_PTR>(&anchor);
}

}  // namespace win
