#include "proxy/HandshakeTimer.h"

#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"

#include <utility>

namespace nw::proxy {

std::shared_ptr<HandshakeTimer> HandshakeTimer::New() {
  return std::shared_ptr<HandshakeTimer>(new HandshakeTimer());
}

HandshakeTimer::~HandshakeTimer() { Stop(); }

void HandshakeTimer::Start(int32_t seconds, std::function<void()> expired) {
  Stop();
  const int32_t hwnd = NotifyHandle();
  if (seconds <= 0 || hwnd == 0) return;
  hwnd_ = hwnd;
  seconds_ = seconds;
  ticks_ = 0;
  expired_ = std::move(expired);
  SubscribeMessage(weak_from_this(), hwnd_, kTimerTickMessage);
}

void HandshakeTimer::Stop() {
  if (!Running()) return;
  UnsubscribeMessage(this, hwnd_, kTimerTickMessage);
  hwnd_ = 0;
  expired_ = nullptr;
}

int32_t HandshakeTimer::WindowProc(int32_t /*hwnd*/, int32_t iMsg, int32_t /*wParam*/, int32_t /*lParam*/) {
  if (iMsg != kTimerTickMessage || !Running() || ++ticks_ < seconds_) return 0;
  // The call back may start the count again or destroy its owner (and so
  // this timer): it runs last, from a copy.
  auto self = shared_from_this();
  std::function<void()> expired = std::move(expired_);
  Stop();
  if (expired) expired();
  return 0;
}

}  // namespace nw::proxy
