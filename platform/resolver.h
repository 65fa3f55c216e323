// Blocking IPv4 host lookups through the system resolver (gethostbyname_r,
// gethostbyaddr_r with AF_INET), so /etc/hosts and resolv.conf apply and
// aliases are reported. Safe on any thread; touches no library state.
// Only platform files include this.
#pragma once

#include "platform/host_record.h"

#include <cstdint>

namespace win::detail {

// 0 and the answer, or a Winsock error number (WSAHOST_NOT_FOUND, ...).
int ResolveName(const char* name, HostAnswer* answer);
int ResolveAddress(uint32_t address, HostAnswer* answer);  // network byte order

}  // namespace win::detail
