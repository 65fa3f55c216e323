// Window timers. Each is a timerfd on the thread's reactor; an expiry posts
// WM_TIMER to the timer's window. When the thread was too busy to look for a
// while, the timerfd reports several expirations at once and one message is
// posted for all of them: timer messages are coalesced, never queued up.

#include "platform/fault_hook.h"
#include "platform/reactor.h"
#include "platform/win.h"
#include "platform/window_table.h"
#include "platform/window_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

namespace win::detail {
namespace {

// The window manager's bounds: a shorter period would busy the thread, a
// zero one would never fire.
constexpr uint32_t kMinPeriodMs = 10;
constexpr uint32_t kMaxPeriodMs = 0x7FFFFFFF;

bool Arm(int fd, uint32_t periodMs) {
  const uint32_t ms = std::clamp(periodMs, kMinPeriodMs, kMaxPeriodMs);
  itimerspec period{};
  period.it_interval.tv_sec = ms / 1000;
  period.it_interval.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  period.it_value = period.it_interval;
  return ::timerfd_settime(fd, 0, &period, nullptr) == 0;
}

bool HasTimer(const Window& window, int32_t id) {
  return std::any_of(window.timers.begin(), window.timers.end(),
                     [id](const auto& timer) { return timer->Id() == id; });
}

// Ids come from one process-wide supply and are never reused; one that a
// caller chose for this window is skipped.
int32_t NewTimerId(const Window& window) {
  static std::atomic<int64_t> next{1};
  for (;;) {
    const int64_t id = next.fetch_add(1, std::memory_order_relaxed);
    if (id > std::numeric_limits<int32_t>::max()) return 0;
    if (!HasTimer(window, static_cast<int32_t>(id))) return static_cast<int32_t>(id);
  }
}

}  // namespace

std::unique_ptr<WindowTimer> WindowTimer::Start(HWND hwnd, int32_t id, uint32_t periodMs) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<WindowTimer> timer(new WindowTimer(hwnd, id, fd));
  if (!timer->Restart(periodMs) || Watch(fd, timer.get()) != 0) return nullptr;
  return timer;
}

WindowTimer::~WindowTimer() {
  Unwatch(fd_);
  ::close(fd_);
}

bool WindowTimer::Restart(uint32_t periodMs) { return Arm(fd_, periodMs); }

void WindowTimer::OnReady(uint32_t) {
  uint64_t expirations = 0;
  if (::read(fd_, &expirations, sizeof expirations) == sizeof expirations && expirations > 0)
    PostLocal(hwnd_, WM_TIMER, id_, 0);
}

}  // namespace win::detail

namespace win {

int32_t SetTimer(HWND hwnd, int32_t requestedId, uint32_t elapseMs, void* callback) {
  int error;
  if (detail::FaultHit("SetTimer", &error)) return 0;
  // Timer callbacks are not supported: every timer posts to its window.
  if (callback != nullptr) return 0;
  detail::Window* window = detail::LocalWindow(hwnd);
  if (window == nullptr) return 0;
  if (requestedId != 0) {
    // The window's timer with this id starts over with the new period.
    for (const auto& timer : window->timers) {
      if (timer->Id() == requestedId) return timer->Restart(elapseMs) ? requestedId : 0;
    }
  }
  const int32_t id = requestedId != 0 ? requestedId : detail::NewTimerId(*window);
  if (id == 0) return 0;
  auto timer = detail::WindowTimer::Start(hwnd, id, elapseMs);
  if (!timer) return 0;
  window->timers.push_back(std::move(timer));
  return id;
}

bool KillTimer(HWND hwnd, int32_t id) {
  detail::Window* window = detail::LocalWindow(hwnd);
  if (window == nullptr) return false;
  auto& timers = window->timers;
  const auto it = std::find_if(timers.begin(), timers.end(),
                               [id](const auto& timer) { return timer->Id() == id; });
  if (it == timers.end()) return false;
  timers.erase(it);
  detail::DropQueued([hwnd, id](HWND target, int32_t msg, WPARAM wParam, LPARAM) {
    return target == hwnd && msg == WM_TIMER && wParam == id;
  });
  return true;
}

}  // namespace win
