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

struct SessionState {
  int32_t useCount = 0;  // StartWinsock calls not yet matched; never below 0
  // Whether this thread's WSAStartup succeeded and has not been matched by
  // WSACleanup. Winsock counts start-ups per process, so a clean-up
  // without a start-up of our own would end another thread's session.
  bool started = false;
  WinsockFacts facts;
  std::shared_ptr<nwhWnd> notifyWindow;
  std::unique_ptr<nwTimer> sharedTimer;

  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;
  // A thread that ends while objects still hold its session: the
  // platform's own per-thread state may already be gone, so the window is
  // not destroyed through it but left to go with the thread's other
  // platform state.
  ~SessionState() {
    if (notifyWindow) new std::shared_ptr<nwhWnd>(std::move(notifyWindow));  // NOLINT: deliberate
  }
};

SessionState& State() {
  thread_local SessionState state;
  return state;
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
  SessionState& s = State();
  if (s.useCount > 0) {
    ++s.useCount;
    return s.facts.Usable;
  }
  win::WSADATA data{};
  if (win::WSAStartup(win::WINSOCK_VERSION_1_1, &data) != 0) {
    s.facts.Usable = false;
    return false;
  }
  s.started = true;
  s.notifyWindow = nwhWnd::New();
  s.notifyWindow->Create();
  s.sharedTimer = std::make_unique<nwTimer>();
  s.sharedTimer->CreateTimer();
  RecordFacts(data, s.facts);
  s.facts.Usable = true;
  s.useCount = 1;
  return true;
}

void StopWinsock() {
  SessionState& s = State();
  if (s.useCount > 0) --s.useCount;
  if (s.useCount != 0) return;
  if (s.started) {
    win::WSACleanup();
    s.started = false;
  }
  s.facts = WinsockFacts{};
  if (s.sharedTimer) {
    s.sharedTimer->DestroyTimer();
    s.sharedTimer.reset();
  }
  if (s.notifyWindow) {
    s.notifyWindow->Destroy();
    s.notifyWindow.reset();
  }
}

const WinsockFacts& Winsock() { return State().facts; }

int32_t WinsockUseCount() { return State().useCount; }

nwhWnd* NotifyWindow() { return State().notifyWindow.get(); }

nwTimer* SharedTimer() { return State().sharedTimer.get(); }

int32_t NotifyHandle() {
  const nwhWnd* window = NotifyWindow();
  return window != nullptr ? window->Handle() : 0;
}

}  // namespace nw
