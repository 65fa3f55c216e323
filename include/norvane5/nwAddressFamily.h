// Addition: the address families nwTCP, nwUDP and nwDNS may be asked to
// use through their AddressFamily property (a 32-bit integer). The default
// is nwAFInet, IPv4 alone: an object whose AddressFamily is never set
// behaves exactly as it did before IPv6 existed.
#pragma once

#include <cstdint>

// Both families: names are looked up for IPv6 (AAAA) and IPv4 (A)
// addresses, IPv6 first; a listener takes IPv4 and IPv6 peers alike.
inline constexpr int32_t nwAFUnspec = 0;
// IPv4 only (the default).
inline constexpr int32_t nwAFInet = 2;
// IPv6 only: names are looked up for IPv6 addresses alone.
inline constexpr int32_t nwAFInet6 = 23;
