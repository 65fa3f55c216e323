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

// An address look-up's answer: the official name and the addresses, each
// of family WS_AF_INET (the first 4 bytes) or WS_AF_INET6, in the order
// they are to be tried.
struct AddressAnswer {
  struct Address {
    int family = 0;
    uint8_t bytes[16] = {};
    uint32_t scope = 0;  // the interface of a link-local IPv6 address
  };
  std::string name;
  std::vector<Address> addresses;
};

// Lays the answer into [buf, buf + bufLen) and returns the length it needs
// there. When that is more than bufLen nothing is written. The HOSTENT
// starts at buf (written bytewise, so buf needs no alignment); the pointer
// lists it points to are aligned for pointer reads, and every pointer
// points inside the buffer. The needed length includes the padding that
// alignment takes at this buffer's address.
size_t PackHostRecord(const HostAnswer& answer, char* buf, size_t bufLen);
// The same for an address answer, as a chain of ADDRINFOA from buf (ports
// 0), the official name on the first entry.
size_t PackAddressRecord(const AddressAnswer& answer, char* buf, size_t bufLen);

}  // namespace win::detail
