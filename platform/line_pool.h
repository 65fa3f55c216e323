// Objects of one type in slots that start on a cache line, carved from
// blocks of a few dozen. malloc places objects on 16-byte boundaries, so an
// object whose busy fields fill two lines mostly straddles three; in a slot
// it takes two. A slot is the object's size rounded up to a line, which for
// an object a little under a multiple of the line is what malloc's chunk
// for it (its header, 16-byte rounding) takes too. Freed slots are reused;
// the blocks go with the pool. Under AddressSanitizer a slot not in use is
// poisoned, so that a use after Destroy is caught as it would be after a
// delete. Only platform files include this.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define NW_LINE_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NW_LINE_POOL_POISONS 1
#endif
#endif
#ifdef NW_LINE_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace win::detail {

template <class T>
class LinePool {
 public:
  LinePool() = default;
  ~LinePool() {
    for (auto& block : blocks_) Unpoison(block->bytes, sizeof block->bytes);
  }
  LinePool(const LinePool&) = delete;
  LinePool& operator=(const LinePool&) = delete;

  // Throws what T's constructor throws, or std::bad_alloc.
  template <class... Args>
  T* Make(Args&&... args) {
    if (free_ == nullptr) Grow();
    FreeSlot* slot = free_;
    Unpoison(slot, kSlot);
    free_ = slot->next;
    try {
      return new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
    } catch (...) {
      Give(slot);
      throw;
    }
  }

  void Destroy(T* object) {
    object->~T();
    Give(object);
  }

 private:
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kSlot = (sizeof(T) + kLine - 1) / kLine * kLine;
  static constexpr std::size_t kPerBlock = 32;
  static_assert(alignof(T) <= kLine);

  struct FreeSlot {
    FreeSlot* next;
  };
  struct alignas(kLine) Block {
    std::byte bytes[kSlot * kPerBlock];
  };

  void Give(void* slot) {
    free_ = new (slot) FreeSlot{free_};
    Poison(slot, kSlot);
  }

#ifdef NW_LINE_POOL_POISONS
  static void Poison(void* at, std::size_t size) { ASAN_POISON_MEMORY_REGION(at, size); }
  static void Unpoison(void* at, std::size_t size) { ASAN_UNPOISON_MEMORY_REGION(at, size); }
#else
  static void Poison(void*, std::size_t) {}
  static void Unpoison(void*, std::size_t) {}
#endif

  void Grow() {
    blocks_.push_back(std::unique_ptr<Block>(new Block));
    Block& block = *blocks_.back();
    // Handed out from the block's start on.
    for (std::size_t i = kPerBlock; i-- > 0;) Give(block.bytes + i * kSlot);
  }

  std::vector<std::unique_ptr<Block>> blocks_;
  FreeSlot* free_ = nullptr;
};

}  // namespace win::detail
