// Shared pieces of the platform tests: hidden windows made the way the
// library makes them, a procedure that records what it is given, and a way
// to run a test body on a thread of its own (a fresh reactor, nothing left
// over from other tests).
#pragma once

#include "platform/win.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace nwtest {

struct Delivered {
  win::HWND hwnd;
  int32_t msg;
  win::WPARAM wParam;
  win::LPARAM lParam;
  bool operator==(const Delivered&) const = default;
};

inline void PrintTo(const Delivered& d, std::ostream* os) {
  *os << "{hwnd " << d.hwnd << ", msg " << d.msg << ", " << d.wParam << ", " << d.lParam << "}";
}

// What RecordingProc saw on this thread, and what it does after recording.
struct ProcLog {
  std::vector<Delivered> seen;
  std::function<void(const Delivered&)> onMessage;

  void Clear() {
    seen.clear();
    onMessage = nullptr;
  }
  int Count(int32_t msg) const {
    int n = 0;
    for (const auto& d : seen) n += d.msg == msg;
    return n;
  }
};

inline thread_local ProcLog tlsLog;

inline win::LRESULT RecordingProc(win::HWND hwnd, int32_t msg, win::WPARAM wParam, win::LPARAM lParam) {
  const Delivered d{hwnd, msg, wParam, lParam};
  tlsLog.seen.push_back(d);
  if (tlsLog.onMessage) tlsLog.onMessage(d);
  return 0;
}

inline win::HWND NewButton() {
  return win::CreateWindowExA(0, "Button", " ", win::WS_CHILD, 5, 5, 150, 30, win::GetDesktopWindow(), 0,
                              win::LibraryInstance(), nullptr);
}

// A button whose procedure is RecordingProc; destroyed with the object.
class RecordingWindow {
 public:
  RecordingWindow() : hwnd_(NewButton()) {
    EXPECT_NE(hwnd_, 0);
    EXPECT_NE(win::SetWindowLongA(hwnd_, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&RecordingProc)), 0);
  }
  ~RecordingWindow() { win::DestroyWindow(hwnd_); }
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  win::HWND hwnd() const { return hwnd_; }

 private:
  win::HWND hwnd_;
};

// Delivers whatever is pending until the thread is idle (bounded).
inline void DrainLoop() {
  for (int i = 0; i < 1000 && win::WaitPending(0); ++i) win::PumpOnce();
}

inline void OnFreshThread(const std::function<void()>& body) {
  std::thread thread([&] {
    tlsLog.Clear();
    body();
  });
  thread.join();
}

}  // namespace nwtest
