#include "proxy/Arrival.h"
#include "runtime/Raise.h"

#include "norvane5/Variant.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

namespace nw::proxy {

Arrival::Arrival(ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB)
    : bReadA_(&bReadA),
      bAmount_(&bAmount),
      isOOB_(&IsOOB),
      size_(std::min(static_cast<std::size_t>(std::max(bAmount, 0)), bReadA.size())) {}

Arrival::Arrival(std::shared_ptr<nwTCP> tcp, int32_t& BytesTotal)
    : tcp_(std::move(tcp)), bytesTotal_(&BytesTotal) {}

ByteArray Arrival::Take(std::size_t count) {
  if (bReadA_ != nullptr) {
    const std::size_t n = std::min(count, size_ - taken_);
    const auto from = bReadA_->begin() + static_cast<std::ptrdiff_t>(taken_);
    taken_ += n;
    return ByteArray(from, from + static_cast<std::ptrdiff_t>(n));
  }
  if (drained_ || !tcp_ || count == 0) return {};
  // Taken as text: an empty buffer then reads "", where a byte array would
  // read as one zero byte.
  Variant data = std::string();
  int32_t MaxLen = count == kAll ? -1 : static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX));
  const int32_t asked = MaxLen;
  tcp_->wsGetData(data, MaxLen);
  const auto* text = std::get_if<std::string>(&data);
  const std::size_t got = text != nullptr ? text->size() : 0;
  if (asked == -1 || got < static_cast<std::size_t>(asked)) drained_ = true;
  taken_ += got;
  return got == 0 ? ByteArray() : TextToBytes(*text);
}

ByteArray Arrival::TakeAll() { return Take(kAll); }

void Arrival::PassOn(Event<int32_t>& DataArrival, Event<ByteArray, int32_t, Boolean>& RawDataStream) {
  if (bReadA_ != nullptr) {
    if (taken_ == 0) {
      nw::Raise(RawDataStream, *bReadA_, *bAmount_, *isOOB_);
      return;
    }
    if (taken_ >= size_) return;
    // The rest in the shape of the TCP object's arrays: one spare zero.
    ByteArray rest(bReadA_->begin() + static_cast<std::ptrdiff_t>(taken_),
                   bReadA_->begin() + static_cast<std::ptrdiff_t>(size_));
    rest.push_back(0);
    int32_t amount = static_cast<int32_t>(size_ - taken_);
    Boolean oob = *isOOB_;
    nw::Raise(RawDataStream, rest, amount, oob);
    return;
  }
  if (taken_ == 0) {
    nw::Raise(DataArrival, *bytesTotal_);
    return;
  }
  // What this arrival brought beyond the replies; the bytes are still in
  // the TCP object's buffer.
  const int64_t left = int64_t{*bytesTotal_} - static_cast<int64_t>(taken_);
  if (drained_ || left <= 0) return;
  int32_t BytesTotal = static_cast<int32_t>(left);
  nw::Raise(DataArrival, BytesTotal);
}

}  // namespace nw::proxy
