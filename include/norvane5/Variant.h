// A caller's data argument: empty, text, a byte array, a number or a
// Boolean. It is a std::variant, so std::holds_alternative and std::get
// work on it, and it converts implicitly from each alternative.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"

#include <cstdint>
#include <string>
#include <variant>

namespace nw {

using Empty = std::monostate;
using Variant = std::variant<Empty, std::string, ByteArray, uint8_t, int16_t, int32_t, int64_t,
                             float, double, Boolean>;

// The runtime's ordinary conversion to text: text as it is, bytes one
// character each, numbers in decimal, Booleans as "True"/"False", empty as
// "".
NW_EXPORT std::string ToText(const Variant& value);

// Text to bytes and back, one byte per character, unchanged.
NW_EXPORT ByteArray TextToBytes(const std::string& text);
NW_EXPORT std::string BytesToText(const ByteArray& bytes);

}  // namespace nw
