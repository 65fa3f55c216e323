#include "core/nwBuffer.h"

#include "core/Helpers.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

// The queued bytes are bytes_[front_ ..]. Reading from the front only moves
// front_; the bytes already taken are dropped once they are more than half
// of the storage, so each byte is moved at most a bounded number of times
// however the reads are cut.

void nwBuffer::Flush() {
  bytes_ = nw::ByteArray();
  front_ = 0;
}

int32_t nwBuffer::StoredBytes() const { return static_cast<int32_t>(bytes_.size() - front_); }

void nwBuffer::BufferReadIn(const nw::ByteArray& bR, int32_t BytesLen) {
  if (nw::IsArrayEmpty(bR) || BytesLen <= 0) return;
  const std::size_t count = std::min(static_cast<std::size_t>(BytesLen), bR.size());
  // The count is a 32-bit number: a block that would carry it past its
  // range is refused whole, and the buffer stays as it was.
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - StoredBytes())) return;
  try {
    if (front_ > 0 && bytes_.size() + count > bytes_.capacity()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
      front_ = 0;
    }
    bytes_.insert(bytes_.end(), bR.begin(), bR.begin() + static_cast<std::ptrdiff_t>(count));
  } catch (const std::bad_alloc&) {
    // Out of memory: the block is not queued; what was queued stays.
  }
}

void nwBuffer::BufferReadIn(nw::ByteArray&& bR, int32_t BytesLen) {
  if (StoredBytes() != 0 || BytesLen <= 0 || static_cast<std::size_t>(BytesLen) > bR.size()) {
    BufferReadIn(bR, BytesLen);
    return;
  }
  bR.resize(static_cast<std::size_t>(BytesLen));
  bytes_ = std::move(bR);
  front_ = 0;
}

void nwBuffer::BufferReadOut(nw::ByteArray& tR, int32_t& BytesLen) {
  const int32_t stored = StoredBytes();
  if (stored == 0 || BytesLen == 0) {
    tR = nw::ByteArray();
    BytesLen = -1;
    return;
  }
  if (BytesLen < 0) return;
  const int32_t count = std::min(BytesLen, stored);
  if (count == stored && front_ == 0) {
    // Everything from the start: the storage itself changes hands.
    tR = std::move(bytes_);
    Flush();
    BytesLen = count;
    return;
  }
  const auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(front_);
  try {
    nw::ByteArray taken(first, first + count);
    tR.swap(taken);
  } catch (const std::bad_alloc&) {
    return;  // out of memory: nothing is taken, tR and BytesLen stay as they were
  }
  BytesLen = count;
  front_ += static_cast<std::size_t>(count);
  if (front_ == bytes_.size()) {
    Flush();
  } else if (front_ > bytes_.size() / 2) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
    front_ = 0;
  }
}

namespace nw {

void GetBufferedData(nwBuffer& buffer, Variant& Data, int32_t& MaxLen) {
  const int32_t stored = buffer.StoredBytes();
  if (stored == 0 || (MaxLen != -1 && MaxLen <= 0)) {
    ClearData(Data);
    return;
  }
  if (MaxLen == -1 || MaxLen > stored) MaxLen = stored;
  const bool wantsText = std::holds_alternative<std::string>(Data);
  if (!wantsText && !std::holds_alternative<ByteArray>(Data)) return;
  try {
    ByteArray taken;
    int32_t count = MaxLen;
    buffer.BufferReadOut(taken, count);
    if (wantsText) {
      Data = BytesToText(taken);
    } else {
      Data = std::move(taken);
    }
  } catch (const std::bad_alloc&) {
  }
}

void HandOverUnread(nwBuffer& buffer, Event<ByteArray, int32_t>& DataUnRead) {
  int32_t bAmount = buffer.StoredBytes();
  if (bAmount <= 0) {
    buffer.Flush();
    return;
  }
  ByteArray bReadA;
  buffer.BufferReadOut(bReadA, bAmount);
  buffer.Flush();
  DataUnRead.Raise(bReadA, bAmount);
}

}  // namespace nw
