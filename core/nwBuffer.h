// First-in, first-out queue of received bytes.
#pragma once

#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/Variant.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

class nwBuffer {
 public:
  nwBuffer() = default;
  ~nwBuffer() { Flush(); }
  nwBuffer(const nwBuffer&) = delete;
  nwBuffer& operator=(const nwBuffer&) = delete;

  void Flush();
  int32_t StoredBytes() const;
  // Appends the first BytesLen bytes of bR (all of it when shorter). False
  // when the block was refused whole -- no memory for it, or the stored
  // count would pass the 32-bit range -- and the buffer is as it was.
  bool BufferReadIn(const nw::ByteArray& bR, int32_t BytesLen);
  // The same; an empty buffer takes bR's storage instead of a copy.
  bool BufferReadIn(nw::ByteArray&& bR, int32_t BytesLen);
  // Takes up to BytesLen bytes from the front into tR; BytesLen becomes the
  // count taken, or -1 (and tR empty) when nothing is stored or 0 is asked.
  // A negative request other than that changes nothing.
  void BufferReadOut(nw::ByteArray& tR, int32_t& BytesLen);
  // Everything stored, leaving the buffer empty; needs no memory, so what
  // the buffer holds can always be handed over.
  nw::ByteArray TakeAll();

  // An array of n + 1 elements for a receive of up to n bytes, its last
  // element zero. It may be storage given back with Recycle, whose first n
  // bytes hold what they held: the receive clears what it does not fill.
  // Throws std::bad_alloc as a new array would. Inline while the kept
  // storage serves: every receive asks.
  nw::ByteArray ReceiveArray(std::size_t n) {
    if (!Serves(spare_, n + 1)) return NewReceiveArray(n);
    nw::ByteArray bytes = std::move(spare_);
    bytes.resize(n + 1);  // within the capacity: nothing is allocated
    bytes[n] = 0;
    return bytes;
  }
  // Storage nobody needs any more, kept for the next ReceiveArray, so that
  // a stream of large arrivals does not clear and fault in a new array for
  // each. Inline: every receive gives its array back.
  void Recycle(nw::ByteArray&& spent) {
    if (spent.capacity() > spare_.capacity()) spare_ = std::move(spent);
  }
  // Storage a fetch that emptied the queue gave back: while it is small
  // and the queue has no room of its own, kept as that room, so that the
  // next block read in is copied without asking for memory; else as
  // Recycle keeps it.
  void KeepRoom(nw::ByteArray&& spent);
  // Lets the kept storage go (at a close).
  void DropSpare();

 private:
  // Kept storage serves a receive that needs at most four times less, any
  // receive while it is small, and any bulk receive: the pieces of a stream
  // vary widely, and storage let go for one of them is faulted in anew for
  // the next larger one. A small receive lets larger storage go, so that a
  // connection whose stream has ended does not hold its last bulk read's
  // space.
  static constexpr std::size_t kSmallSpare = 64 * 1024;
  static bool Serves(const nw::ByteArray& spare, std::size_t size) {
    return spare.capacity() >= size && (size >= kSmallSpare || spare.capacity() <= std::max(4 * size, kSmallSpare));
  }
  // ReceiveArray when the kept storage does not serve.
  nw::ByteArray NewReceiveArray(std::size_t n);

  nw::ByteArray bytes_;
  std::size_t front_ = 0;  // bytes before front_ are already taken
  nw::ByteArray spare_;
};

namespace nw {

// wsGetData of the socket objects. Nothing stored, or a MaxLen of 0 or
// below -1: Data is cleared (ClearData). Otherwise MaxLen -1, or one above
// the stored count, becomes the stored count and is written back; a text
// Data receives that many bytes as text, a byte-array Data as bytes; any
// other Data is left as it is and nothing is taken. Out of memory, the call
// ends quietly. With keepRoom (a datagram object, whose queue one fetch
// empties and whose next block is about as large) the storage given back
// is the queue's room (KeepRoom); a stream object's many connections would
// each hold one more cold array instead of the allocator's warm one.
void GetBufferedData(nwBuffer& buffer, Variant& Data, int32_t& MaxLen, bool keepRoom = false);

// What a close of the socket objects does with bytes never taken: all of
// them go out of the buffer into DataUnRead(bytes, count); the buffer is
// emptied in any case.
void HandOverUnread(nwBuffer& buffer, Event<ByteArray, int32_t>& DataUnRead);

}  // namespace nw
