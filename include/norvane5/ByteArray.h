// Byte arrays of the public interface. Indices start at 0; an empty vector
// is an array without storage.
#pragma once

#include <cstdint>
#include <vector>

namespace nw {

using ByteArray = std::vector<uint8_t>;

}  // namespace nw
