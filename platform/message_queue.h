// The posted-message queue of one thread: a ring that doubles when full and
// never shrinks, so a thread that posts and delivers at a steady rate
// allocates nothing per message.
#pragma once

#include "platform/win.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace win::detail {

struct QueuedMessage {
  HWND hwnd;
  int32_t msg;
  WPARAM wParam;
  LPARAM lParam;
  // Posting order; a pump delivers only messages older than its start.
  uint64_t seq;
};

class MessageQueue {
 public:
  bool Empty() const { return count_ == 0; }
  size_t Size() const { return count_; }
  const QueuedMessage& Front() const { return slots_[head_]; }

  void PopFront() {
    head_ = (head_ + 1) & mask_;
    --count_;
  }

  bool Full() const { return count_ == capacity_; }

  void PushBack(const QueuedMessage& m) {
    if (Full()) Grow();
    At(count_) = m;
    ++count_;
  }

  // Removes the messages for which drop is true; the others keep their order.
  template <class Pred>
  void RemoveIf(Pred drop) {
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
      if (!drop(At(i))) At(kept++) = At(i);
    }
    count_ = kept;
  }

 private:
  static constexpr size_t kFirstCapacity = 64;  // a power of two, as every later size

  QueuedMessage& At(size_t i) { return slots_[(head_ + i) & mask_]; }

  void Grow() {
    std::vector<QueuedMessage> bigger(slots_.empty() ? kFirstCapacity : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = At(i);
    slots_.swap(bigger);
    head_ = 0;
    capacity_ = slots_.size();
    mask_ = capacity_ - 1;
  }

  std::vector<QueuedMessage> slots_;
  // slots_.size() and that less one, kept: a record is not a power of two
  // long, and reading the size from the vector divides by its length.
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace win::detail
