/*
 * Forwards the message-loop calls to the platform layer; DoEvents and DispatchPending both run
 * win::PumpOnce.
 */
#include "norvane5/MessageLoop.h"

#include "platform/win.h"

namespace nw {

void DoEvents() { win::PumpOnce(); }
void RunMessageLoop() { win::RunLoop(); }
void QuitMessageLoop() { win::QuitLoop(); }
int MessageLoopFd() { return win::LoopFd(); }
void DispatchPending() { win::PumpOnce(); }

}  // namespace nw
