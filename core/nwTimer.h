// The one-second timer of the shared notification window.
#pragma once

#include <cstdint>

class nwTimer {
 public:
  nwTimer() = default;
  // Destruction does not stop the timer: the session calls DestroyTimer.
  ~nwTimer() = default;
  nwTimer(const nwTimer&) = delete;
  nwTimer& operator=(const nwTimer&) = delete;

  // Starts the tick on the notification window, replacing a running one.
  void CreateTimer();
  void DestroyTimer();
  // The running timer's identifier, -1 when none runs, 0 before the first.
  int32_t TimerID() const { return timerId_; }

 private:
  int32_t timerId_ = 0;
};
