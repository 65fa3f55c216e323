// The library's public Boolean: true is -1, false is 0.
#pragma once

#include <cstdint>

namespace nw {

// Built from bool (true gives -1) or from an integer kept unchanged, so that
// an assignment of 1 stays representable; it tests as true when not 0.
class Boolean {
 public:
  constexpr Boolean() = default;
  constexpr Boolean(bool value) : value_(value ? -1 : 0) {}  // NOLINT: implicit by design
  constexpr Boolean(int value) : value_(static_cast<int16_t>(value)) {}  // NOLINT
  // A pointer is no Boolean: a text literal would otherwise read as True,
  // and a Variant could not be made from one.
  template <class T>
  Boolean(T*) = delete;

  constexpr int16_t Value() const { return value_; }
  constexpr explicit operator bool() const { return value_ != 0; }
  // Exactly -1: what the options objects write to the platform as 1.
  constexpr bool IsTrue() const { return value_ == -1; }

  friend constexpr bool operator==(Boolean a, Boolean b) { return a.value_ == b.value_; }

 private:
  int16_t value_ = 0;
};

}  // namespace nw
