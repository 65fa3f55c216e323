// First-in, first-out queue of received bytes.
#pragma once

#include "norvane5/ByteArray.h"

#include <cstdint>

class nwBuffer {
 public:
  nwBuffer() = default;
  ~nwBuffer() { Flush(); }
  nwBuffer(const nwBuffer&) = delete;
  nwBuffer& operator=(const nwBuffer&) = delete;

  void Flush();
  int32_t StoredBytes() const;
  // Appends the first BytesLen bytes of bR (all of it when shorter).
  void BufferReadIn(const nw::ByteArray& bR, int32_t BytesLen);
  // The same; an empty buffer takes bR's storage instead of a copy.
  void BufferReadIn(nw::ByteArray&& bR, int32_t BytesLen);
  // Takes up to BytesLen bytes from the front into tR; BytesLen becomes the
  // count taken, or -1 (and tR empty) when nothing is stored or 0 is asked.
  // A negative request other than that changes nothing.
  void BufferReadOut(nw::ByteArray& tR, int32_t& BytesLen);

 private:
  nw::ByteArray bytes_;
  std::size_t front_ = 0;  // bytes before front_ are already taken
};
