/*
 * Keeps at most one timer identifier; without a callback, the ticks arrive as window messages.
 */
#include "core/nwTimer.h"

#include "core/Session.h"
#include "platform/win.h"

void nwTimer::CreateTimer() {
  DestroyTimer();
  const int32_t id = win::SetTimer(nw::NotifyHandle(), 0, 1000, nullptr);
  // SetTimer returns 0 on failure; stored as -1, it makes DestroyTimer return early.
  timerId_ = id != 0 ? id : -1;
}

void nwTimer::DestroyTimer() {
  if (timerId_ == -1) return;
  win::KillTimer(nw::NotifyHandle(), timerId_);
  timerId_ = -1;
}
