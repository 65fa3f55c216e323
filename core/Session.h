// The Winsock session and the library-wide state, once per thread: the use
// count, the recorded Winsock facts, the notification window and the shared
// one-second timer.
#pragma once

#include <cstdint>
#include <string>

class nwhWnd;
class nwTimer;

namespace nw {

// The facts the start-up recorded; all empty or 0 while stopped.
struct WinsockFacts {
  bool Usable = false;
  std::string Description;
  int32_t VersionMajor = 0;
  int32_t VersionMinor = 0;
  int32_t MaxSockets = 0;
  int32_t MaxUDPData = 0;
};

// True when the session is usable. The first successful call of a thread
// starts Winsock 1.1, creates the notification window and the timer; a
// failed start-up leaves the count at 0 and is tried again next time.
bool StartWinsock();
// The call that brings the use count to 0 cleans up and destroys the
// window and the timer. With the count already 0 nothing is left to
// release, and WSACleanup is not called: it would match no start-up of
// this thread and end the session of another one.
void StopWinsock();

// A use of the session (StartWinsock) with the window it had then. An
// object that makes one of its parts only when it is first needed takes
// the part's use at its own construction and hands it to the part, so
// that the session is started and stopped exactly as if the part had been
// made with the object.
struct SessionUse {
  bool started = false;  // whether the StartWinsock succeeded
  int32_t hwnd = 0;      // NotifyHandle() right after it
};
SessionUse TakeSessionUse();
// Gives back a use no part took over.
void ReleaseSessionUse(SessionUse& use);

const WinsockFacts& Winsock();
int32_t WinsockUseCount();

// The shared window and timer; nullptr while the session is stopped.
nwhWnd* NotifyWindow();
nwTimer* SharedTimer();
// NotifyWindow's handle, 0 when there is no window.
int32_t NotifyHandle();

}  // namespace nw
