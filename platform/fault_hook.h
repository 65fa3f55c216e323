// How the emulated calls consult the test fault control (fault.h).
#pragma once

#include "platform/per_thread.h"
#include "platform/win.h"

namespace win::detail {

// The thread's fault control (fault.cpp); it exists from the thread's first
// use of win::fault on.
struct FaultControl;

// FaultHit once the thread has a fault control: counts the call and takes
// an armed failure.
bool FaultHitCounted(const char* call, int* error);

// Counts one call of `call` on this thread and tells whether it must fail
// now; *error then holds the error to report (0: the call's usual one).
// Inline, because every socket call asks: on a thread that never used the
// fault control (every program but the tests) it is one pointer test.
inline bool FaultHit(const char* call, int* error) {
  return PerThread<FaultControl>::Find() != nullptr && FaultHitCounted(call, error);
}
// The record fed for WSAStartup, or nullptr.
const WSADATA* FedWsaData();

}  // namespace win::detail
