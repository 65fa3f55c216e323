/*
 * Turns a Variant of whatever type into text and converts between text and byte arrays. ToText
 * picks its branch at compile time for each alternative; byte arrays go through BytesToText, one
 * character per byte with no decoding.
 */
#include "norvane5/Variant.h"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace nw {

namespace {

// Floating values print as the runtime prints them: the shortest decimal
// that reads back the same, without a trailing ".0".
template <class F>
std::string FloatText(F value) {
  char text[32];
  for (int digits = std::is_same_v<F, float> ? 7 : 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    // Stops at the first precision that reads back equal: 0.1 ends at 15 digits as "0.1", while
    // 0.1 + 0.2 needs 17, "0.30000000000000004". A NaN equals nothing, so it runs through every
    // precision and keeps the last text.
    if (static_cast<F>(std::strtod(text, nullptr)) == value) break;
  }
  return text;
}

}  // namespace

std::string ToText(const Variant& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Empty>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, ByteArray>) {
          return BytesToText(v);
        } else if constexpr (std::is_same_v<T, Boolean>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_floating_point_v<T>) {
          return FloatText(v);
        } else {
          return std::to_string(static_cast<int64_t>(v));
        }
      },
      value);
}

ByteArray TextToBytes(const std::string& text) { return ByteArray(text.begin(), text.end()); }

std::string BytesToText(const ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace nw
