// The CPU time the test process has used, for "an idle loop sleeps" checks.
#pragma once

#include <time.h>

namespace nwtest {

inline double ProcessCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace nwtest
