// The windows of the calling thread, as the platform's own files see them.
// Only the owning thread reads or changes a window's procedure, props and
// timers, so none of this takes a lock; the process-wide handle registry
// (window.cpp) is consulted only for other threads' windows.
#pragma once

#include "platform/win.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace win::detail {

class WindowTimer;

// Lets GetPropA look a name up without building a std::string.
struct PropNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using PropStore = std::unordered_map<std::string, LONG_PTR, PropNameHash, std::equal_to<>>;

struct Window {
  explicit Window(WNDPROC initialProc);
  ~Window();  // stops the window's timers
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WNDPROC proc;
  PropStore props;
  PropReader propReader = nullptr;
  std::vector<std::unique_ptr<WindowTimer>> timers;
};

// The calling thread's window with this handle, or nullptr.
Window* LocalWindow(HWND hwnd);

}  // namespace win::detail
