// The runtime's conversion failures, the only errors that leave a call of
// the library: 5 invalid argument, 6 arithmetic range, 9 index out of
// range, 13 type mismatch.
#pragma once

#include "norvane5/Export.h"

#include <cstdint>
#include <stdexcept>

namespace nw {

class NW_EXPORT RuntimeError : public std::runtime_error {
 public:
  static constexpr int32_t InvalidArgument = 5;
  static constexpr int32_t Overflow = 6;
  static constexpr int32_t SubscriptOutOfRange = 9;
  static constexpr int32_t TypeMismatch = 13;

  explicit RuntimeError(int32_t number);
  int32_t Number() const { return number_; }

 private:
  int32_t number_;
};

}  // namespace nw
