// IPv4 socket addresses and port texts as the socket objects use them.
#pragma once

#include "core/Helpers.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

#include <cstdint>
#include <string>

namespace nw {

// Family 2, the port in network order, the address as given (network
// order), eight zero bytes.
inline win::SOCKADDR_IN MakeAddress(uint32_t address, int32_t port) {
  win::SOCKADDR_IN a{};
  a.sin_family = win::WS_AF_INET;
  a.sin_port = win::htons(static_cast<uint16_t>(port & 0xFFFF));
  a.sin_addr.s_addr = address;
  return a;
}

inline win::SOCKADDR* AsSockAddr(win::SOCKADDR_IN& a) { return reinterpret_cast<win::SOCKADDR*>(&a); }

inline bool PeerAddress(int32_t socket, win::SOCKADDR_IN& a) {
  a = {};
  int len = sizeof a;
  return win::getpeername(socket, AsSockAddr(a), &len) == 0;
}

inline bool LocalAddress(int32_t socket, win::SOCKADDR_IN& a) {
  a = {};
  int len = sizeof a;
  return win::getsockname(socket, AsSockAddr(a), &len) == 0;
}

// Ports are unsigned 16-bit numbers.
inline int32_t PortOf(const win::SOCKADDR_IN& a) { return win::ntohs(a.sin_port); }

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
