// Real allocation failures for tests: this header replaces the global
// operator new and delete of the test executable that includes it (include
// it from exactly one file), so that chosen allocations throw
// std::bad_alloc where they are made. Memory comes from malloc and goes back
// to free, which the sanitizers watch as usual.
//
//   nwtest::FailAllocations fail(/*atLeast=*/40000, /*spare=*/1);
//
// fails, on this thread, every allocation of at least 40000 bytes after the
// first such one, until `fail` goes. A Pause inside lets the test's own code
// allocate freely.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace nwtest {

struct AllocationFaults {
  std::size_t atLeast = 0;  // 0: nothing fails
  int spare = 0;            // allocations of that size still let through
  int paused = 0;
  int failed = 0;           // how many were made to fail
};

inline thread_local AllocationFaults tlsAllocationFaults;

class FailAllocations {
 public:
  FailAllocations(std::size_t atLeast, int spare = 0) {
    tlsAllocationFaults = AllocationFaults{atLeast, spare, 0, 0};
  }
  ~FailAllocations() { tlsAllocationFaults = AllocationFaults{}; }
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;

  int Failed() const { return tlsAllocationFaults.failed; }

  class Pause {
   public:
    Pause() { ++tlsAllocationFaults.paused; }
    ~Pause() { --tlsAllocationFaults.paused; }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
  };
};

inline bool AllocationMustFail(std::size_t size) {
  AllocationFaults& f = tlsAllocationFaults;
  if (f.atLeast == 0 || size < f.atLeast || f.paused > 0) return false;
  if (f.spare > 0) {
    --f.spare;
    return false;
  }
  ++f.failed;
  return true;
}

inline void* Allocate(std::size_t size, std::size_t alignment = 0) {
  if (AllocationMustFail(size)) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    if (::posix_memalign(&p, alignment, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace nwtest

void* operator new(std::size_t size) { return nwtest::Allocate(size); }
void* operator new[](std::size_t size) { return nwtest::Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return nwtest::Allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return nwtest::Allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return nwtest::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return nwtest::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
