// The Winsock side's error numbers and the preamble every emulated call
// runs. Only platform files include this.
#pragma once

#include "platform/win.h"

namespace win::detail {

// Winsock numbers of a Linux errno and of a resolver (h_errno) code, both
// from the one table in errors.cpp. 0 stays 0.
int WsaFromErrno(int error);
int WsaFromResolver(int resolverError);
// An address look-up's (getaddrinfo, getnameinfo) code, with the errno that
// EAI_SYSTEM leaves.
int WsaFromAddrInfo(int code, int error);

// Sets the calling thread's last error and returns SOCKET_ERROR, so that a
// call can end with `return Fail(...)`.
int Fail(int wsaError);
// The same for the errno a Linux call left.
int FailErrno();

// True while the process-wide Winsock use count is above 0.
bool WinsockStarted();

// The start of every emulated call: counts the call for the test fault
// control and tells whether it must fail now, because a failure was armed
// for it (its error, or `usualError` when none was given) or because Winsock
// is not started (WSANOTINITIALISED). The last error is then set.
bool Refused(const char* call, int usualError);
// The same for calls the fault control does not know.
bool RefusedUnstarted();

}  // namespace win::detail
