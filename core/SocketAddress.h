// Socket addresses and port texts as the socket objects use them.
#pragma once

#include "core/Helpers.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

#include <cstdint>
#include <string>

namespace nw {

// The address record of the socket objects, and the family their sockets
// are made with: IPv4. A second family changes what is here.
using SocketAddress = win::SOCKADDR_IN;
inline constexpr int kAddressFamily = win::WS_AF_INET;

// Family, the port in network order, the address as given (network
// order), eight zero bytes.
inline SocketAddress MakeAddress(uint32_t address, int32_t port) {
  SocketAddress a{};
  a.sin_family = kAddressFamily;
  a.sin_port = win::htons(static_cast<uint16_t>(port & 0xFFFF));
  a.sin_addr.s_addr = address;
  return a;
}

// A host given as its address text, and a port.
inline SocketAddress AddressOf(const std::string& host, int32_t port) {
  return MakeAddress(win::inet_addr(host.c_str()), port);
}

// Every local address, and a port.
inline SocketAddress AnyAddress(int32_t port) { return MakeAddress(win::WS_INADDR_ANY, port); }

// The host of an address as text.
inline std::string HostText(const SocketAddress& a) { return AddressToText(a.sin_addr.s_addr); }

inline win::SOCKADDR* AsSockAddr(SocketAddress& a) { return reinterpret_cast<win::SOCKADDR*>(&a); }

inline bool PeerAddress(int32_t socket, SocketAddress& a) {
  a = {};
  int len = sizeof a;
  return win::getpeername(socket, AsSockAddr(a), &len) == 0;
}

inline bool LocalAddress(int32_t socket, SocketAddress& a) {
  a = {};
  int len = sizeof a;
  return win::getsockname(socket, AsSockAddr(a), &len) == 0;
}

// Ports are unsigned 16-bit numbers.
inline int32_t PortOf(const SocketAddress& a) { return win::ntohs(a.sin_port); }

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
