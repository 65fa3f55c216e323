// One SetTimer timer: a timerfd watched by the thread's reactor that posts
// WM_TIMER to its window at each expiry. Owned by its window (window_table.h),
// so destroying the window stops its timers.
#pragma once

#include "platform/reactor.h"
#include "platform/win.h"

#include <cstdint>
#include <memory>

namespace win::detail {

class WindowTimer final : public Watcher {
 public:
  // Starts a periodic timer; nullptr when the kernel refuses a timerfd.
  static std::unique_ptr<WindowTimer> Start(HWND hwnd, int32_t id, uint32_t periodMs);
  ~WindowTimer() override;
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  int32_t Id() const { return id_; }
  // Starts the period afresh with a new length.
  bool Restart(uint32_t periodMs);

  void OnReady(uint32_t epollEvents) override;

 private:
  WindowTimer(HWND hwnd, int32_t id, int fd) : hwnd_(hwnd), id_(id), fd_(fd) {}

  HWND hwnd_;
  int32_t id_;
  int fd_;
};

}  // namespace win::detail
