// Blocking host lookups through the system resolver (gethostbyname_r,
// gethostbyaddr_r with AF_INET), so /etc/hosts and resolv.conf apply and
// aliases are reported; and the address look-ups of either family. Safe on any thread; touches no library state.
// Only platform files include this.
#pragma once

#include "platform/host_record.h"

#include <cstdint>

namespace win::detail {

// 0 and the answer, or a Winsock error number (WSAHOST_NOT_FOUND, ...).
int ResolveName(const char* name, HostAnswer* answer);
int ResolveAddress(uint32_t address, HostAnswer* answer);  // network byte order

// The address look-up (getaddrinfo): the name's addresses of the family
// (WS_AF_INET, WS_AF_INET6, WS_AF_UNSPEC), each once; for WS_AF_UNSPEC the
// families alternate, IPv6 first. The reverse one (getnameinfo, a name
// required) answers the address itself with the host's name.
int ResolveAddresses(const char* name, int family, AddressAnswer* answer);
int ResolveNameOf(const AddressAnswer::Address& address, AddressAnswer* answer);

}  // namespace win::detail
