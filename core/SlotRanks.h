// Positions in a list whose entries sit in numbered slots, made in order
// (0, 1, 2, ...) and each removed at most once: the position of an entry is
// the count of live slots up to its own. A Fenwick tree of live counts
// answers both ways, the position of a slot and the slot at a position, in
// O(log n) with n the number of slots made, and making or removing a slot
// costs the same.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nw {

class SlotRanks {
 public:
  SlotRanks() = default;
  // `live` slots, all live.
  explicit SlotRanks(std::size_t live) : sums_(live), live_(live) {
    for (std::size_t i = 1; i <= live; ++i) {
      sums_[i - 1] += 1;
      if (const std::size_t parent = i + Low(i); parent <= live) sums_[parent - 1] += sums_[i - 1];
    }
  }

  std::size_t Live() const { return live_; }
  std::size_t Slots() const { return sums_.size(); }

  // Makes the next slot, live, and returns its number.
  std::size_t Append() {
    // Node i holds the count of slots (i - Low(i), i]: the new slot and
    // those below it down to that bound.
    const std::size_t i = sums_.size() + 1;
    Count sum = 1;
    for (std::size_t j = i - 1; j > i - Low(i); j -= Low(j)) sum += sums_[j - 1];
    sums_.push_back(sum);
    ++live_;
    return i - 1;
  }

  // The slot must be live.
  void Remove(std::size_t slot) {
    for (std::size_t i = slot + 1; i <= sums_.size(); i += Low(i)) --sums_[i - 1];
    --live_;
  }

  // The position (1 to Live()) of a live slot.
  std::size_t PositionOf(std::size_t slot) const {
    if (live_ == sums_.size()) return slot + 1;  // no slot removed: positions follow the slots
    std::size_t position = 0;
    for (std::size_t i = slot + 1; i > 0; i -= Low(i)) position += sums_[i - 1];
    return position;
  }

  // The slot at a position, 1 <= position <= Live().
  std::size_t SlotAt(std::size_t position) const {
    if (live_ == sums_.size()) return position - 1;
    std::size_t below = 0;  // slots known to hold fewer than `position` live ones
    for (std::size_t step = std::bit_floor(sums_.size()); step > 0; step >>= 1) {
      if (below + step <= sums_.size() && sums_[below + step - 1] < position) {
        below += step;
        position -= sums_[below - 1];
      }
    }
    return below;
  }

 private:
  static std::size_t Low(std::size_t i) { return i & (~i + 1); }

  // A slot per subscription: 32 bits count more than memory could hold,
  // in half the room.
  using Count = uint32_t;
  std::vector<Count> sums_;  // node i (1-based) at sums_[i - 1]
  std::size_t live_ = 0;
};

}  // namespace nw
