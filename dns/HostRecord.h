// Reading the host record that an asynchronous lookup leaves in its answer
// buffer. The record holds native pointers, and the buffer is trusted no
// further than its own bounds: every pointer must lie inside it (pointer
// slots also aligned for a pointer read), a text is read up to its zero
// byte or for 256 bytes, whichever comes first, and must not run past the
// buffer's end before that, and every list must end inside it. A
// field whose part of the record breaks one of these rules is reported
// empty; the others are still read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nw {

struct HostRecord {
  std::string Name;     // the official name
  std::string Alias;    // the first alias, "" when there is none
  std::string Address;  // the first address as dotted text, "" for none or 0.0.0.0
};

// The texts are read up to their zero byte, at most this many bytes examined.
constexpr std::size_t HostTextLimit = 256;

HostRecord DecodeHostRecord(const char* buffer, std::size_t length);

// The address look-up's record (a chain of ADDRINFOA from the buffer's
// start), trusted no further than the host record: a node, its socket
// address and its name must lie inside the buffer (nodes aligned), a
// socket address must have its family's length, and the chain ends at a
// null link or at the first node that breaks a rule. An address is text
// as the socket objects show it (IPv6 compressed, IPv4-mapped as dotted
// IPv4); 0.0.0.0 and :: are left out.
struct AddressRecord {
  std::string Name;                    // the first node's name, "" for none
  std::vector<std::string> Addresses;  // in the record's order
};

AddressRecord DecodeAddressRecord(const char* buffer, std::size_t length);

}  // namespace nw
