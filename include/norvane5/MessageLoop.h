// The thread's message loop: everything the library reports arrives as a
// message to its hidden window and is delivered from inside these calls.
#pragma once

#include "norvane5/Export.h"

namespace nw {

// Processes what is pending once, without blocking.
NW_EXPORT void DoEvents();
// Runs until QuitMessageLoop; sleeps in the kernel while idle.
NW_EXPORT void RunMessageLoop();
NW_EXPORT void QuitMessageLoop();
// For a toolkit's own loop: a descriptor that is readable whenever
// anything is pending; call DispatchPending when it is.
NW_EXPORT int MessageLoopFd();
NW_EXPORT void DispatchPending();

}  // namespace nw
