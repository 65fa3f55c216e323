/*
 * Packs a resolver's answer into one caller-owned block whose pointers lead back into that block.
 * Both packers work in two passes: they compute every offset from the buffer's real address,
 * return the needed length if it exceeds the room, and only then write. The writing pass must
 * advance exactly as the measuring pass did, or the parts would overlap or run past the checked
 * end. Structures are built as locals and copied in bytewise.
 */
#include "platform/host_record.h"

#include "platform/win.h"

#include <cstring>

namespace win::detail {
namespace {

// Where each part of the record goes, as offsets from the buffer's start.
struct Layout {
  size_t aliasList;
  size_t addressList;
  size_t addresses;
  size_t texts;
  size_t end;
};

// Rounds up the address base + offset, not the offset itself, since the buffer may start anywhere.
// With base 0x1003, offset 32 and alignment 8, the address 0x1023 is 3 past a boundary, so 5 is
// added and offset 37 gives 0x1028. The outer remainder turns a full step into 0 when the address
// is already aligned.
size_t AlignedOffset(uintptr_t base, size_t offset, size_t alignment) {
  const uintptr_t at = base + offset;
  return offset + (alignment - at % alignment) % alignment;
}

Layout Plan(const HostAnswer& a, uintptr_t base) {
  Layout l{};
  l.aliasList = AlignedOffset(base, sizeof(HOSTENT), alignof(char*));
  // The extra slot holds the null that ends the list, so an empty list still takes one pointer.
  l.addressList = l.aliasList + (a.aliases.size() + 1) * sizeof(char*);
  l.addresses = AlignedOffset(base, l.addressList + (a.addresses.size() + 1) * sizeof(char*), alignof(uint32_t));
  l.texts = l.addresses + a.addresses.size() * sizeof(uint32_t);
  l.end = l.texts + a.name.size() + 1;
  for (const std::string& alias : a.aliases) l.end += alias.size() + 1;
  return l;
}

void PutPointer(char* buf, size_t offset, const char* pointer) {
  std::memcpy(buf + offset, &pointer, sizeof pointer);
}

// Copies a text with its zero byte; returns where it went.
char* PutText(char* buf, size_t* offset, const std::string& text) {
  char* at = buf + *offset;
  std::memcpy(at, text.c_str(), text.size() + 1);
  *offset += text.size() + 1;
  return at;
}

}  // namespace

size_t PackHostRecord(const HostAnswer& answer, char* buf, size_t bufLen) {
  const Layout l = Plan(answer, reinterpret_cast<uintptr_t>(buf));
  if (l.end > bufLen) return l.end;

  // Moves on with each PutText: official name first, then the aliases, filling the space from
  // texts to end.
  size_t text = l.texts;
  HOSTENT host{};
  host.h_name = PutText(buf, &text, answer.name);
  host.h_aliases = reinterpret_cast<char**>(buf + l.aliasList);
  host.h_addrtype = WS_AF_INET;
  host.h_length = sizeof(uint32_t);
  host.h_addr_list = reinterpret_cast<char**>(buf + l.addressList);
  std::memcpy(buf, &host, sizeof host);

  size_t slot = l.aliasList;
  for (const std::string& alias : answer.aliases) {
    PutPointer(buf, slot, PutText(buf, &text, alias));
    slot += sizeof(char*);
  }
  PutPointer(buf, slot, nullptr);

  slot = l.addressList;
  size_t address = l.addresses;
  for (const uint32_t a : answer.addresses) {
    std::memcpy(buf + address, &a, sizeof a);
    PutPointer(buf, slot, buf + address);
    address += sizeof a;
    slot += sizeof(char*);
  }
  PutPointer(buf, slot, nullptr);
  return l.end;
}

namespace {

// The socket address of an entry, as the caller's record holds it.
size_t PutSocketAddress(char* at, const AddressAnswer::Address& a) {
  if (a.family == WS_AF_INET6) {
    SOCKADDR_IN6 in6{};
    in6.sin6_family = WS_AF_INET6;
    std::memcpy(in6.sin6_addr.Byte, a.bytes, sizeof in6.sin6_addr.Byte);
    in6.sin6_scope_id = a.scope;
    std::memcpy(at, &in6, sizeof in6);
    return sizeof in6;
  }
  SOCKADDR_IN in{};
  in.sin_family = WS_AF_INET;
  std::memcpy(&in.sin_addr.s_addr, a.bytes, sizeof in.sin_addr.s_addr);
  std::memcpy(at, &in, sizeof in);
  return sizeof in;
}

// Must agree with the size PutSocketAddress returns for the same family, because the first pass
// measures with this one.
constexpr size_t SocketAddressSize(int family) {
  return family == WS_AF_INET6 ? sizeof(SOCKADDR_IN6) : sizeof(SOCKADDR_IN);
}

}  // namespace

size_t PackAddressRecord(const AddressAnswer& answer, char* buf, size_t bufLen) {
  const auto base = reinterpret_cast<uintptr_t>(buf);
  const size_t nodes = AlignedOffset(base, 0, alignof(ADDRINFOA));
  size_t addresses = nodes + answer.addresses.size() * sizeof(ADDRINFOA);
  size_t text = addresses;
  for (const AddressAnswer::Address& a : answer.addresses) {
    // Each address is aligned separately, because the one before it may end off a boundary.
    text = AlignedOffset(base, text, alignof(uint32_t)) + SocketAddressSize(a.family);
  }
  const size_t end = text + answer.name.size() + 1;
  if (end > bufLen) return end;

  // The text offset stands just behind the last address here, so the name needs no alignment.
  char* name = PutText(buf, &text, answer.name);
  for (size_t i = 0; i < answer.addresses.size(); ++i) {
    const AddressAnswer::Address& a = answer.addresses[i];
    // Starts again from the end of the entries and repeats the measuring loop's rounding.
    addresses = AlignedOffset(base, addresses, alignof(uint32_t));
    ADDRINFOA node{};
    node.ai_family = a.family;
    node.ai_socktype = WS_SOCK_STREAM;
    node.ai_protocol = WS_IPPROTO_TCP;
    node.ai_addrlen = PutSocketAddress(buf + addresses, a);
    node.ai_addr = reinterpret_cast<SOCKADDR*>(buf + addresses);
    node.ai_canonname = i == 0 ? name : nullptr;
    node.ai_next = i + 1 < answer.addresses.size()
                       ? reinterpret_cast<ADDRINFOA*>(buf + nodes + (i + 1) * sizeof(ADDRINFOA))
                       : nullptr;
    std::memcpy(buf + nodes + i * sizeof(ADDRINFOA), &node, sizeof node);
    addresses += node.ai_addrlen;
  }
  return end;
}

}  // namespace win::detail
