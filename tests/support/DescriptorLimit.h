// The process's soft descriptor limit set for a scope and put back after.
#pragma once

#include <sys/resource.h>

namespace nwtest {

class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit changed = saved_;
    changed.rlim_cur = soft;
    set_ = ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  // False when the hard limit is below the one asked for.
  bool Set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

}  // namespace nwtest
