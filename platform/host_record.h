// A host answer, and the one packer that lays it out as a HOSTENT inside a
// caller's buffer. Only platform files include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win::detail {

// An IPv4 host as the resolver gave it: official name, aliases and
// addresses (network byte order), in the resolver's order.
struct HostAnswer {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<uint32_t> addresses;
};

// Lays the answer into [buf, buf + bufLen) and returns the length it needs
// there. When that is more than bufLen nothing is written. The HOSTENT
// starts at buf (written bytewise, so buf needs no alignment); the pointer
// lists it points to are aligned for pointer reads, and every pointer
// points inside the buffer. The needed length includes the padding that
// alignment takes at this buffer's address.
size_t PackHostRecord(const HostAnswer& answer, char* buf, size_t bufLen);

}  // namespace win::detail
