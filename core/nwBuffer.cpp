#include "core/nwBuffer.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"

#include <algorithm>
#include <bit>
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

bool nwBuffer::BufferReadIn(const nw::ByteArray& bR, int32_t BytesLen) {
  if (nw::IsArrayEmpty(bR) || BytesLen <= 0) return true;
  const std::size_t count = std::min(static_cast<std::size_t>(BytesLen), bR.size());
  // The count is a 32-bit number: a block that would carry it past its
  // range is refused whole, and the buffer stays as it was.
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - StoredBytes())) return false;
  try {
    if (front_ > 0 && bytes_.size() + count > bytes_.capacity()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
      front_ = 0;
    }
    bytes_.insert(bytes_.end(), bR.begin(), bR.begin() + static_cast<std::ptrdiff_t>(count));
  } catch (const std::bad_alloc&) {
    return false;  // out of memory: the block is not queued; what was queued stays
  }
  return true;
}

bool nwBuffer::BufferReadIn(nw::ByteArray&& bR, int32_t BytesLen) {
  if (StoredBytes() != 0 || BytesLen <= 0 || static_cast<std::size_t>(BytesLen) > bR.size()) {
    return BufferReadIn(bR, BytesLen);
  }
  bR.resize(static_cast<std::size_t>(BytesLen));  // shrinking: nothing is allocated
  bytes_ = std::move(bR);
  front_ = 0;
  return true;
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

nw::ByteArray nwBuffer::TakeAll() {
  // Erasing moves the bytes down in place; nothing is allocated.
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
  nw::ByteArray all = std::move(bytes_);
  Flush();
  return all;
}

nw::ByteArray nwBuffer::NewReceiveArray(std::size_t n) {
  DropSpare();
  // Rounded up, so that arrivals of about this size that follow are
  // served from the same storage.
  nw::ByteArray bytes;
  bytes.reserve(std::bit_ceil(n + 1));
  bytes.assign(n + 1, 0);
  return bytes;
}

void nwBuffer::KeepRoom(nw::ByteArray&& spent) {
  if (bytes_.capacity() != 0 || spent.capacity() > kSmallSpare) {
    Recycle(std::move(spent));
    return;
  }
  spent.clear();
  bytes_ = std::move(spent);
}

void nwBuffer::DropSpare() { spare_ = nw::ByteArray(); }

namespace nw {

void GetBufferedData(nwBuffer& buffer, Variant& Data, int32_t& MaxLen, bool keepRoom) {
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
      // The array Data held is storage the next receive can use.
      std::get<ByteArray>(Data).swap(taken);
    }
    if (keepRoom && buffer.StoredBytes() == 0) {
      buffer.KeepRoom(std::move(taken));
    } else {
      buffer.Recycle(std::move(taken));
    }
  } catch (const std::bad_alloc&) {
  }
}

void HandOverUnread(nwBuffer& buffer, Event<ByteArray, int32_t>& DataUnRead) {
  buffer.DropSpare();
  int32_t bAmount = buffer.StoredBytes();
  if (bAmount <= 0) {
    buffer.Flush();
    return;
  }
  // Taken whole, without a copy that could fail for want of memory and
  // hand over an empty array with its count.
  ByteArray bReadA = buffer.TakeAll();
  nw::Raise(DataUnRead, bReadA, bAmount);
}

}  // namespace nw
