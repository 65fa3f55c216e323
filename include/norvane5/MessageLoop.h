// The thread's message loop: everything the library reports arrives as a
// message to its hidden window and is delivered from inside these calls.
#pragma once

namespace nw {

// Processes what is pending once, without blocking.
void DoEvents();
// Runs until QuitMessageLoop; sleeps in the kernel while idle.
void RunMessageLoop();
void QuitMessageLoop();
// For a toolkit's own loop: a descriptor that is readable whenever
// anything is pending; call DispatchPending when it is.
int MessageLoopFd();
void DispatchPending();

}  // namespace nw
