// Who keeps bytes in a thread's read space. A read-ahead reads into a space
// the thread shares and, for a small read, serves the bytes from there
// while no other read-ahead of the thread needs it: a reader that receives
// right after its count (the objects do) has them copied once, out of
// memory that stays in cache. The next read-ahead that reads there first
// has the holder move its bytes into memory of its own. One of these per
// space, on the space's thread. Only platform files include this.
#pragma once

#include <utility>

namespace win::detail {

class LentSpace {
 public:
  // Before a read into the space: the read-ahead holding bytes there moves
  // them out (its MoveOut()).
  void Vacate() {
    if (holder_ != nullptr) moveOut_(std::exchange(holder_, nullptr));
  }
  // The read-ahead keeps what it just read in the space.
  template <class ReadAhead>
  void Keep(ReadAhead* readAhead) {
    holder_ = readAhead;
    moveOut_ = [](void* holder) { static_cast<ReadAhead*>(holder)->MoveOut(); };
  }
  // The read-ahead holds nothing in the space any more (served, or gone).
  void Leave(const void* readAhead) {
    if (holder_ == readAhead) holder_ = nullptr;
  }

 private:
  void* holder_ = nullptr;
  void (*moveOut_)(void*) = nullptr;
};

}  // namespace win::detail
