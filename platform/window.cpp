// Windows and their messages.
//
// A window lives in the table of the thread that made it and is changed only
// there (procedure, props, timers, destruction), so the owning thread finds
// its windows without a lock. A process-wide registry maps each handle to its
// owner so that IsWindow, GetWindowThreadProcessId and PostMessageA also
// work from other threads; a post from another thread travels through the
// owner's inbox. No message is sent synchronously: creating or destroying a
// window calls no procedure.

#include "platform/fault_hook.h"
#include "platform/per_thread.h"
#include "platform/reactor.h"
#include "platform/win.h"
#include "platform/window_table.h"
#include "platform/window_timer.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

namespace win::detail {

Window::Window(WNDPROC initialProc) : proc(initialProc) {}
Window::~Window() = default;

namespace {

constexpr HWND kDesktop = 1;
// Far above descriptor numbers, so that a socket handle passed where a window
// is expected is never taken for one.
constexpr int64_t kFirstHandle = 0x10000;

// The system button class's own procedure: the window is never shown, so
// there is nothing for it to do.
LRESULT ButtonProc(HWND, int32_t, WPARAM, LPARAM) { return 0; }

uint32_t ThisThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
  return id;
}

HWND NewHandle() {
  static std::atomic<int64_t> next{kFirstHandle};
  const int64_t handle = next.fetch_add(1, std::memory_order_relaxed);
  // Handles are never reused, so the supply can run out.
  return handle <= std::numeric_limits<HWND>::max() ? static_cast<HWND>(handle) : 0;
}

struct Owner {
  uint32_t threadId;
  std::shared_ptr<Inbox> inbox;
};

class Registry {
 public:
  void Add(HWND hwnd, Owner owner) {
    std::lock_guard lock(mutex_);
    owners_.emplace(hwnd, std::move(owner));
  }
  void Remove(HWND hwnd) {
    std::lock_guard lock(mutex_);
    owners_.erase(hwnd);
  }
  std::optional<Owner> Find(HWND hwnd) {
    std::lock_guard lock(mutex_);
    const auto it = owners_.find(hwnd);
    if (it == owners_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<HWND, Owner> owners_;
};

// Never destroyed: lookup threads may still post while the process exits.
Registry& Owners() {
  static auto* registry = new Registry;
  return *registry;
}

class WindowTable {
 public:
  WindowTable() = default;
  // Thread exit: the thread's windows go, and with them their timers.
  ~WindowTable() {
    for (const auto& entry : windows) Owners().Remove(entry.first);
  }
  WindowTable(const WindowTable&) = delete;
  WindowTable& operator=(const WindowTable&) = delete;

  // Every delivered message looks its window up, and a thread's messages
  // mostly go to one window: the last one found is kept at hand.
  Window* Find(HWND hwnd) {
    if (last_ != nullptr && hwnd == lastHwnd_) return last_;
    const auto it = windows.find(hwnd);
    if (it == windows.end()) return nullptr;
    lastHwnd_ = hwnd;
    last_ = it->second.get();
    return last_;
  }

  // Takes a window out of the table and hands it over.
  std::unique_ptr<Window> Take(std::unordered_map<HWND, std::unique_ptr<Window>>::iterator it) {
    if (it->second.get() == last_) last_ = nullptr;
    std::unique_ptr<Window> window = std::move(it->second);
    windows.erase(it);
    return window;
  }

  std::unordered_map<HWND, std::unique_ptr<Window>> windows;

 private:
  HWND lastHwnd_ = 0;
  Window* last_ = nullptr;
};

bool IsButtonClass(const char* className) {
  return className != nullptr && ::strcasecmp(className, "Button") == 0;
}

// A child window needs the desktop as its parent; a top-level one may name
// none. Windows of ours cannot be parents: nothing here keeps a hierarchy.
bool ParentAccepted(HWND parent, uint32_t style) {
  return parent == kDesktop || (parent == 0 && (style & WS_CHILD) == 0);
}

}  // namespace

Window* LocalWindow(HWND hwnd) {
  WindowTable* table = PerThread<WindowTable>::Find();
  return table != nullptr ? table->Find(hwnd) : nullptr;
}

}  // namespace win::detail

namespace win {

using detail::LocalWindow;
using detail::Window;

HWND GetDesktopWindow() { return detail::kDesktop; }

HWND CreateWindowExA(uint32_t, const char* className, const char*, uint32_t style, int32_t,
                     int32_t, int32_t, int32_t, HWND parent, int32_t, LONG_PTR, void*) {
  int error;
  if (detail::FaultHit("CreateWindowExA", &error)) return 0;
  if (!detail::IsButtonClass(className) || !detail::ParentAccepted(parent, style)) return 0;
  // The reactor is made first so that it outlives the thread's window table.
  if (!detail::ReactorAvailable()) return 0;
  auto* table = detail::PerThread<detail::WindowTable>::Get();
  if (table == nullptr) return 0;
  const HWND hwnd = detail::NewHandle();
  if (hwnd == 0) return 0;
  table->windows.emplace(hwnd, std::make_unique<Window>(detail::ButtonProc));
  detail::Owners().Add(hwnd, {detail::ThisThreadId(), detail::ThisThreadInbox()});
  return hwnd;
}

bool DestroyWindow(HWND hwnd) {
  auto* table = detail::PerThread<detail::WindowTable>::Find();
  if (table == nullptr) return false;
  const auto it = table->windows.find(hwnd);
  if (it == table->windows.end()) return false;
  // Out of the table before anything else, so that nothing reached from here
  // finds a half-destroyed window; its props and timers go at the end.
  const std::unique_ptr<Window> window = table->Take(it);
  detail::Owners().Remove(hwnd);
  detail::DropQueued([hwnd](HWND target, int32_t, WPARAM, LPARAM) { return target == hwnd; });
  return true;
}

bool IsWindow(HWND hwnd) {
  return hwnd == detail::kDesktop || LocalWindow(hwnd) != nullptr ||
         detail::Owners().Find(hwnd).has_value();
}

uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId) {
  uint32_t threadId = 0;  // also the desktop's: it belongs to no thread of ours
  if (LocalWindow(hwnd) != nullptr) {
    threadId = detail::ThisThreadId();
  } else if (hwnd != detail::kDesktop) {
    if (const auto owner = detail::Owners().Find(hwnd)) threadId = owner->threadId;
  }
  if (processId != nullptr) *processId = threadId != 0 ? GetCurrentProcessId() : 0;
  return threadId;
}

LONG_PTR SetWindowLongA(HWND hwnd, int32_t index, LONG_PTR newValue) {
  int error;
  if (detail::FaultHit("SetWindowLongA", &error)) return 0;
  // A null procedure is refused: 0 must stay the failure value.
  if (index != GWL_WNDPROC || newValue == 0) return 0;
  Window* window = LocalWindow(hwnd);
  if (window == nullptr) return 0;
  const LONG_PTR previous = reinterpret_cast<LONG_PTR>(window->proc);
  window->proc = reinterpret_cast<WNDPROC>(newValue);
  return previous;
}

LRESULT CallWindowProcA(LONG_PTR proc, HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam) {
  if (proc == 0) return 0;
  return reinterpret_cast<WNDPROC>(proc)(hwnd, msg, wParam, lParam);
}

LONG_PTR GetPropA(HWND hwnd, const char* name) {
  const Window* window = LocalWindow(hwnd);
  if (window == nullptr || name == nullptr) return 0;
  if (window->propReader != nullptr) {
    bool known = false;
    const LONG_PTR value = window->propReader(hwnd, name, &known);
    if (known) return value;
  }
  const auto it = window->props.find(std::string_view(name));
  return it != window->props.end() ? it->second : 0;
}

bool SetPropReader(HWND hwnd, PropReader reader) {
  Window* window = LocalWindow(hwnd);
  if (window == nullptr) return false;
  window->propReader = reader;
  return true;
}

bool SetPropA(HWND hwnd, const char* name, LONG_PTR value) {
  int error;
  if (detail::FaultHit("SetPropA", &error)) return false;
  Window* window = LocalWindow(hwnd);
  if (window == nullptr || name == nullptr) return false;
  const auto it = window->props.find(std::string_view(name));
  if (it != window->props.end())
    it->second = value;
  else
    window->props.emplace(name, value);
  return true;
}

LONG_PTR RemovePropA(HWND hwnd, const char* name) {
  Window* window = LocalWindow(hwnd);
  if (window == nullptr || name == nullptr) return 0;
  const auto it = window->props.find(std::string_view(name));
  if (it == window->props.end()) return 0;
  const LONG_PTR value = it->second;
  window->props.erase(it);
  return value;
}

bool PostMessageA(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam) {
  if (LocalWindow(hwnd) != nullptr) {
    detail::PostLocal(hwnd, msg, wParam, lParam);
    return true;
  }
  const auto owner = detail::Owners().Find(hwnd);
  if (!owner) return false;
  // The window may be destroyed before the work runs on its thread.
  owner->inbox->Run([=] {
    if (LocalWindow(hwnd) != nullptr) detail::PostLocal(hwnd, msg, wParam, lParam);
  });
  return true;
}

}  // namespace win
