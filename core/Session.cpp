#include "core/Session.h"

#include "core/Helpers.h"
#include "core/nwTimer.h"
#include "norvane5/nwhWnd.h"
#include "platform/win.h"

#include <cstring>
#include <memory>
#include <utility>

namespace nw {

namespace {

// The state of a started session. It is on the heap and exists only while
// the session is started, so that a thread which has released every object
// leaves nothing behind, and so that objects released while the program
// ends (after the thread's own destructors have run) still find a valid,
// empty state.
struct SessionState {
  int32_t useCount = 0;  // StartWinsock calls not yet matched; never below 0
  WinsockFacts facts;
  std::shared_ptr<nwhWnd> notifyWindow;
  std::unique_ptr<nwTimer> sharedTimer;
};

thread_local SessionState* session = nullptr;

const WinsockFacts& StoppedFacts() {
  static const WinsockFacts& stopped = *new WinsockFacts();  // never destroyed, see above
  return stopped;
}

void RecordFacts(const win::WSADATA& data, WinsockFacts& facts) {
  facts.Description.assign(data.szDescription, ::strnlen(data.szDescription, sizeof data.szDescription));
  const auto version = static_cast<int16_t>(data.wVersion);
  facts.VersionMajor = LoByte(version);
  facts.VersionMinor = HiByte(version);
  facts.MaxSockets = static_cast<uint16_t>(data.iMaxSockets);
  facts.MaxUDPData = static_cast<uint16_t>(data.iMaxUdpDg);
}

}  // namespace

bool StartWinsock() {
  if (session != nullptr && session->useCount > 0) {
    ++session->useCount;
    return session->facts.Usable;
  }
  win::WSADATA data{};
  if (win::WSAStartup(win::WINSOCK_VERSION_1_1, &data) != 0) return false;
  session = new SessionState();
  session->notifyWindow = nwhWnd::New();
  session->notifyWindow->Create();
  session->sharedTimer = std::make_unique<nwTimer>();
  session->sharedTimer->CreateTimer();
  RecordFacts(data, session->facts);
  session->facts.Usable = true;
  session->useCount = 1;
  return true;
}

// Without a started session the call only confirms the stopped state: it
// does not call WSACleanup, since Winsock counts start-ups per process and
// a clean-up that matches no start-up of this thread would end a session
// another thread holds.
void StopWinsock() {
  if (session == nullptr) return;
  if (--session->useCount != 0) return;
  win::WSACleanup();
  session->facts = WinsockFacts{};
  if (session->sharedTimer) {
    session->sharedTimer->DestroyTimer();
    session->sharedTimer.reset();
  }
  if (session->notifyWindow) {
    session->notifyWindow->Destroy();
    session->notifyWindow.reset();
  }
  delete session;
  session = nullptr;
}

SessionUse TakeSessionUse() {
  const bool started = StartWinsock();
  return {started, NotifyHandle()};
}

void ReleaseSessionUse(SessionUse& use) {
  // A session this use never got must not be stopped on another's behalf.
  if (std::exchange(use.started, false)) StopWinsock();
}

const WinsockFacts& Winsock() { return session != nullptr ? session->facts : StoppedFacts(); }

int32_t WinsockUseCount() { return session != nullptr ? session->useCount : 0; }

nwhWnd* NotifyWindow() { return session != nullptr ? session->notifyWindow.get() : nullptr; }

nwTimer* SharedTimer() { return session != nullptr ? session->sharedTimer.get() : nullptr; }

int32_t NotifyHandle() {
  const nwhWnd* window = NotifyWindow();
  return window != nullptr ? window->Handle() : 0;
}

}  // namespace nw
