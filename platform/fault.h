// Test-only control over the platform: make a named call fail on its next
// use, feed a chosen WSADATA to WSAStartup, and count calls. Names are the
// emulated calls' own ("WSAStartup", "CreateWindowExA", "SetTimer",
// "WSAAsyncSelect", "WSAAsyncGetHostByName", "WSAAsyncGetHostByAddr",
// "socket", "connect", "bind", "listen", "accept", "send", "recv",
// "getpeername", "getsockname", "gethostname", "gethostbyname",
// "SetWindowLongA", "IcmpCreateFile", "IcmpSendEcho", "IcmpCloseHandle",
// ...). The control is per thread, like the library state.
#pragma once

#include "platform/win.h"

#include <string>

namespace win::fault {

// The next call of `call` on this thread fails: it returns its failure value
// and sets the last error to `error` (0 means the call's usual error).
void FailNext(const std::string& call, int error = 0);
// WSAStartup fills the caller's record with `data` until ClearWsaData.
void FeedWsaData(const WSADATA& data);
void ClearWsaData();
// How often `call` has been made on this thread since the last Reset.
int Calls(const std::string& call);
// Forgets pending failures, the fed record and the counts.
void Reset();

}  // namespace win::fault
