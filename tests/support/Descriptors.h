// The process's descriptors in tests: how many are open, and running out of
// them on purpose.
#pragma once

#include "support/DescriptorLimit.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace nwtest {

// The descriptors open in this process, and the highest of them.
inline int OpenDescriptors(int* highest = nullptr) {
  int n = 0, top = 2;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      ++n;
      top = std::max(top, fd);
    }
    ::closedir(dir);
  }
  if (highest != nullptr) *highest = top;
  return n;
}

// Lowers the soft descriptor limit just above what is open and takes every
// descriptor still free below it; Release (or the destructor) gives them
// back and restores the limit. UBSan's vptr check needs descriptors of its
// own: while none is free it may print reports about sound objects, which
// do not end the test (see the top CMakeLists.txt).
class Exhausted {
 public:
  Exhausted() {
    int highest = 0;
    OpenDescriptors(&highest);
    limit_.emplace(static_cast<rlim_t>(highest + 8));
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    failedWith_ = errno;
  }
  ~Exhausted() { Release(); }
  Exhausted(const Exhausted&) = delete;
  Exhausted& operator=(const Exhausted&) = delete;

  // True when no descriptor was left at the end.
  bool Reached() const { return failedWith_ == EMFILE; }

  void Release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    limit_.reset();
  }

 private:
  std::optional<DescriptorLimit> limit_;
  std::vector<int> taken_;
  int failedWith_ = 0;
};

}  // namespace nwtest
