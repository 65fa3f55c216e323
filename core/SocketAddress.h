// Socket addresses and port texts as the socket objects use them.
#pragma once

#include "core/Helpers.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace nw {

// The address families an object may be asked to use; the numbers are the
// platform's (and the public nwAF constants'). kFamilyUnspec means both.
inline constexpr int32_t kFamilyUnspec = win::WS_AF_UNSPEC;
inline constexpr int32_t kFamilyInet = win::WS_AF_INET;
inline constexpr int32_t kFamilyInet6 = win::WS_AF_INET6;

inline bool IsAddressFamily(int32_t family) {
  return family == kFamilyUnspec || family == kFamilyInet || family == kFamilyInet6;
}

// The address record of the socket objects: an IPv4 address in the first
// 16 bytes (SOCKADDR_IN), or an IPv6 one (SOCKADDR_IN6). The platform is
// handed the record's own length, so an IPv4 call is the 16-byte one.
struct SocketAddress {
  win::SOCKADDR_IN6 record{};

  int Family() const { return record.sin6_family; }
  bool IsInet6() const { return Family() == win::WS_AF_INET6; }
  int Length() const {
    return IsInet6() ? static_cast<int>(sizeof(win::SOCKADDR_IN6)) : static_cast<int>(sizeof(win::SOCKADDR_IN));
  }
  win::SOCKADDR* Get() { return reinterpret_cast<win::SOCKADDR*>(&record); }
  const win::SOCKADDR* Get() const { return reinterpret_cast<const win::SOCKADDR*>(&record); }
  win::SOCKADDR_IN Inet() const {
    win::SOCKADDR_IN in;
    std::memcpy(&in, &record, sizeof in);
    return in;
  }
};
static_assert(sizeof(win::SOCKADDR_IN) <= sizeof(win::SOCKADDR_IN6));

// Family, the port in network order, the address as given (network
// order), eight zero bytes.
inline SocketAddress MakeAddress(uint32_t address, int32_t port) {
  win::SOCKADDR_IN in{};
  in.sin_family = win::WS_AF_INET;
  in.sin_port = win::htons(static_cast<uint16_t>(port & 0xFFFF));
  in.sin_addr.s_addr = address;
  SocketAddress a;
  std::memcpy(&a.record, &in, sizeof in);
  return a;
}

inline SocketAddress MakeAddress6(const uint8_t (&address)[16], int32_t port) {
  SocketAddress a;
  a.record.sin6_family = win::WS_AF_INET6;
  a.record.sin6_port = win::htons(static_cast<uint16_t>(port & 0xFFFF));
  std::memcpy(a.record.sin6_addr.Byte, address, sizeof address);
  return a;
}

// The text of an IPv6 address without the brackets a URL puts around it;
// the text unchanged when it is something else.
inline std::string WithoutBrackets(const std::string& text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}

// An IPv6 address text, with or without brackets.
inline bool ParseIPv6(const std::string& text, uint8_t (&address)[16]) {
  return win::inet_pton(win::WS_AF_INET6, WithoutBrackets(text).c_str(), address) == 1;
}
inline bool IsIPv6Text(const std::string& text) {
  uint8_t address[16];
  return ParseIPv6(text, address);
}

// A host given as its address text (dotted IPv4, or IPv6 with or without
// brackets), and a port.
inline SocketAddress AddressOf(const std::string& host, int32_t port) {
  uint8_t address[16];
  if (ParseIPv6(host, address)) return MakeAddress6(address, port);
  return MakeAddress(win::inet_addr(host.c_str()), port);
}

// Every local address of a family's sockets, and a port.
inline SocketAddress AnyAddress(int32_t port) { return MakeAddress(win::WS_INADDR_ANY, port); }
inline SocketAddress AnyAddress(int socketFamily, int32_t port) {
  if (socketFamily != win::WS_AF_INET6) return AnyAddress(port);
  const uint8_t any[16] = {};
  return MakeAddress6(any, port);
}

// An IPv4 address as a dual-stack IPv6 socket takes it (::ffff:a.b.c.d);
// any other address as it is.
inline SocketAddress ForSocketFamily(const SocketAddress& a, int socketFamily) {
  if (socketFamily != win::WS_AF_INET6 || a.IsInet6()) return a;
  const win::SOCKADDR_IN in = a.Inet();
  uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::memcpy(mapped + 12, &in.sin_addr.s_addr, 4);
  return MakeAddress6(mapped, win::ntohs(in.sin_port));
}

// The host of an address as text: dotted IPv4, also for an IPv4 peer of a
// dual-stack socket, else IPv6 in its compressed form.
inline std::string HostText(const SocketAddress& a) {
  if (!a.IsInet6()) return AddressToText(a.Inet().sin_addr.s_addr);
  const uint8_t* b = a.record.sin6_addr.Byte;
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    uint32_t v4;
    std::memcpy(&v4, b + 12, sizeof v4);
    return AddressToText(v4);
  }
  char text[win::WS_INET6_ADDRSTRLEN];
  return win::inet_ntop(win::WS_AF_INET6, b, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// Whether two addresses have the same host, and so the same HostText (a
// cheaper test than comparing the texts).
inline bool SameHost(const SocketAddress& a, const SocketAddress& b) {
  if (a.Family() != b.Family()) return false;
  if (!a.IsInet6()) return a.Inet().sin_addr.s_addr == b.Inet().sin_addr.s_addr;
  return std::memcmp(a.record.sin6_addr.Byte, b.record.sin6_addr.Byte, sizeof a.record.sin6_addr.Byte) == 0;
}

inline win::SOCKADDR* AsSockAddr(SocketAddress& a) { return a.Get(); }

inline bool PeerAddress(int32_t socket, SocketAddress& a) {
  a = {};
  int len = sizeof a.record;
  return win::getpeername(socket, a.Get(), &len) == 0;
}

inline bool LocalAddress(int32_t socket, SocketAddress& a) {
  a = {};
  int len = sizeof a.record;
  return win::getsockname(socket, a.Get(), &len) == 0;
}

// Ports are unsigned 16-bit numbers, at the same place in both families,
// high byte first. Read byte by byte: every datagram handed out asks, and
// the platform's ntohs is a call.
inline int32_t PortOf(const SocketAddress& a) {
  const auto* port = reinterpret_cast<const uint8_t*>(&a.record.sin6_port);
  return port[0] << 8 | port[1];
}

// What a port text names for the protocol ("TCP" or "UDP"): the number
// itself (unchecked), a known service's port, -1 for an empty text or an
// unknown service, and kNoSuchPort for a number beyond the 32-bit range.
inline constexpr int32_t kNoSuchPort = INT32_MIN;
inline int32_t ServicePort(const std::string& text, const std::string& protocol) {
  try {
    return PortFromService(text, protocol);
  } catch (const RuntimeError&) {
    return kNoSuchPort;
  }
}

inline bool IsPortNumber(int32_t port) { return port >= 0 && port <= 65535; }

}  // namespace nw
