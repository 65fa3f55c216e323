// The Winsock side's error numbers and the preamble every emulated call
// runs. Only platform files include this.
#pragma once

#include "platform/fault_hook.h"
#include "platform/win.h"

#include <atomic>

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

// The process-wide Winsock use count (startup.cpp).
extern std::atomic<int> winsockUses;

// True while the process-wide Winsock use count is above 0.
inline bool WinsockStarted() { return winsockUses.load(std::memory_order_acquire) > 0; }

// Sets WSANOTINITIALISED as the last error and returns true.
bool FailUnstarted();

// True for calls the fault control does not know, with WSANOTINITIALISED
// as the last error, while Winsock is not started.
inline bool RefusedUnstarted() { return !WinsockStarted() && FailUnstarted(); }

// The start of every emulated call: counts the call for the test fault
// control and tells whether it must fail now, because a failure was armed
// for it (its error, or `usualError` when none was given) or because Winsock
// is not started (WSANOTINITIALISED). The last error is then set.
bool RefusedInFull(const char* call, int usualError);
// RefusedInFull, with its common answer inline: every call on every message
// asks, and with no fault control on the thread and Winsock started the
// answer is no after two tests.
inline bool Refused(const char* call, int usualError) {
  if (PerThread<FaultControl>::Find() == nullptr && WinsockStarted()) return false;
  return RefusedInFull(call, usualError);
}

}  // namespace win::detail
