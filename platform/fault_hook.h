// How the emulated calls consult the test fault control (fault.h).
#pragma once

#include "platform/win.h"

namespace win::detail {

// Counts one call of `call` on this thread and tells whether it must fail
// now; *error then holds the error to report (0: the call's usual one).
// Cheap when nothing is armed.
bool FaultHit(const char* call, int* error);
// The record fed for WSAStartup, or nullptr.
const WSADATA* FedWsaData();

}  // namespace win::detail
