// First-in, first-out queue of received bytes.
#pragma once

#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/Variant.h"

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

namespace nw {

// wsGetData of the socket objects. Nothing stored, or a MaxLen of 0 or
// below -1: Data is cleared (ClearData). Otherwise MaxLen -1, or one above
// the stored count, becomes the stored count and is written back; a text
// Data receives that many bytes as text, a byte-array Data as bytes; any
// other Data is left as it is and nothing is taken. Out of memory, the call
// ends quietly.
void GetBufferedData(nwBuffer& buffer, Variant& Data, int32_t& MaxLen);

// What a close of the socket objects does with bytes never taken: all of
// them go out of the buffer into DataUnRead(bytes, count); the buffer is
// emptied in any case.
void HandOverUnread(nwBuffer& buffer, Event<ByteArray, int32_t>& DataUnRead);

}  // namespace nw
