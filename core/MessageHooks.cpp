#include "core/MessageHooks.h"

#include "platform/win.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The named values on the window are the registry's record of itself, kept
// exact at every subscription and unsubscription. The dispatcher never reads
// them: formatting names and looking them up for every subscriber of every
// message would cost more than the message. It reads a native mirror, kept
// in step with the named values by the two calls that change them.
//
// The mirror holds one list per (window, message). A dispatch shares the
// list it walks and reads it by position each time, as the named values
// would be read, so it sees every removal and append that the subscribers
// it calls make; the list stays the message's list until no dispatch walks
// it. A later refinement that indexes a list by wParam only has to keep the
// same order of calls.

namespace nw {

namespace {

struct Subscriber {
  const nwSubclass* address;  // what the named value holds; identifies the subscriber
  std::weak_ptr<nwSubclass> ref;
  uint64_t serial;  // when it was subscribed, to keep it out of dispatches already running
};

struct MessageList {
  std::vector<Subscriber> subscribers;  // in subscription order; position p is index p - 1
};

struct WindowHooks {
  int32_t count = 0;         // subscription calls not yet undone; 0 when not hooked
  win::LONG_PTR previous = 0;  // the procedure SubclassProc replaced, while hooked
  // Lists outlive the hook when unsubscriptions outnumber subscriptions,
  // just as their named values do.
  std::unordered_map<int32_t, std::shared_ptr<MessageList>> messages;
};

// On the heap and only while some window has hooks, for the same reason
// as the session's state: a thread that has unsubscribed everything keeps
// nothing, and unsubscriptions made while the program ends find a valid,
// empty registry.
struct Registry {
  std::unordered_map<win::HWND, WindowHooks> windows;
};

thread_local Registry* registry = nullptr;
thread_local uint64_t lastSerial = 0;

Registry& Hooks() {
  if (registry == nullptr) registry = new Registry();
  return *registry;
}

void ForgetWindow(win::HWND hwnd) {
  if (registry == nullptr) return;
  registry->windows.erase(hwnd);
  if (registry->windows.empty()) {
    delete registry;
    registry = nullptr;
  }
}

// Drops the lists that have emptied and that no dispatch is walking, then
// the window itself once it is neither hooked nor holds a list. A list
// that a dispatch walks stays the window's list for that message, so that
// subscriptions made during the dispatch land in it, as the named values'
// positions would have them.
void TidyWindow(win::HWND hwnd) {
  if (registry == nullptr) return;
  const auto found = registry->windows.find(hwnd);
  if (found == registry->windows.end()) return;
  WindowHooks& window = found->second;
  std::erase_if(window.messages, [](const auto& entry) {
    return entry.second->subscribers.empty() && entry.second.use_count() == 1;
  });
  if (window.count == 0 && window.messages.empty()) ForgetWindow(hwnd);
}

// The names of the registry's values, numbers as signed 32-bit decimals.
std::string WindowCountName(win::HWND hwnd) { return "C" + std::to_string(hwnd); }
std::string PreviousProcName(win::HWND hwnd) { return std::to_string(hwnd); }
std::string MessageCountName(win::HWND hwnd, int32_t message) {
  return std::to_string(hwnd) + "#" + std::to_string(message) + "C";
}
std::string PositionName(win::HWND hwnd, int32_t message, std::size_t position) {
  return std::to_string(hwnd) + "#" + std::to_string(message) + "#" + std::to_string(position);
}

void SetValue(win::HWND hwnd, const std::string& name, win::LONG_PTR value) {
  win::SetPropA(hwnd, name.c_str(), value);
}
void RemoveValue(win::HWND hwnd, const std::string& name) { win::RemovePropA(hwnd, name.c_str()); }

win::LONG_PTR AddressValue(const nwSubclass* subscriber) {
  return reinterpret_cast<win::LONG_PTR>(subscriber);
}

int32_t CallPrevious(win::LONG_PTR previous, int32_t hwnd, int32_t message, int32_t wParam,
                     int32_t lParam) {
  if (previous == 0) return 0;  // no procedure was saved for this window on this thread
  return win::CallWindowProcA(previous, hwnd, message, wParam, lParam);
}

}  // namespace

bool IsOwnWindow(int32_t hwnd) {
  uint32_t process = 0;
  win::GetWindowThreadProcessId(hwnd, &process);
  return process == win::GetCurrentProcessId();
}

void SubscribeMessage(const std::weak_ptr<nwSubclass>& subscriber, int32_t hwnd, int32_t message) {
  const std::shared_ptr<nwSubclass> object = subscriber.lock();
  if (!object) return;
  if (!win::IsWindow(hwnd)) {
    ForgetWindow(hwnd);  // a destroyed window took its named values along
    return;
  }
  if (!IsOwnWindow(hwnd)) return;

  WindowHooks& window = Hooks().windows[hwnd];
  if (window.count == 0) {
    const win::LONG_PTR previous =
        win::SetWindowLongA(hwnd, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&SubclassProc));
    if (previous == 0) {
      if (window.messages.empty()) ForgetWindow(hwnd);
      return;
    }
    window.previous = previous;
    window.count = 1;
    SetValue(hwnd, PreviousProcName(hwnd), previous);
  } else {
    ++window.count;
  }
  SetValue(hwnd, WindowCountName(hwnd), window.count);

  std::shared_ptr<MessageList>& list = window.messages[message];
  if (!list) list = std::make_shared<MessageList>();
  for (Subscriber& entry : list->subscribers) {
    if (entry.address != object.get()) continue;
    // An object at the address of one that went without unsubscribing
    // takes over that entry; the named value is the same address.
    if (entry.ref.expired()) entry = Subscriber{object.get(), subscriber, ++lastSerial};
    return;
  }
  list->subscribers.push_back(Subscriber{object.get(), subscriber, ++lastSerial});
  const std::size_t n = list->subscribers.size();
  SetValue(hwnd, MessageCountName(hwnd, message), static_cast<win::LONG_PTR>(n));
  SetValue(hwnd, PositionName(hwnd, message, n), AddressValue(object.get()));
}

void UnsubscribeMessage(const nwSubclass* subscriber, int32_t hwnd, int32_t message) {
  if (registry == nullptr) return;
  const auto found = registry->windows.find(hwnd);
  if (found == registry->windows.end()) return;
  if (!win::IsWindow(hwnd)) {
    ForgetWindow(hwnd);  // a destroyed window took its named values along
    return;
  }
  WindowHooks& window = found->second;

  if (window.count == 1) {
    win::SetWindowLongA(hwnd, win::GWL_WNDPROC, window.previous);
    RemoveValue(hwnd, PreviousProcName(hwnd));
    RemoveValue(hwnd, WindowCountName(hwnd));
    window.count = 0;
    window.previous = 0;
  } else if (window.count > 1) {
    --window.count;
    SetValue(hwnd, WindowCountName(hwnd), window.count);
  }

  const auto listFound = window.messages.find(message);
  if (listFound != window.messages.end()) {
    std::vector<Subscriber>& subscribers = listFound->second->subscribers;
    const std::size_t n = subscribers.size();
    std::size_t p = 0;
    while (p < n && subscribers[p].address != subscriber) ++p;
    if (p < n) {
      subscribers.erase(subscribers.begin() + static_cast<std::ptrdiff_t>(p));
      for (std::size_t i = p; i + 1 < n; ++i)
        SetValue(hwnd, PositionName(hwnd, message, i + 1), AddressValue(subscribers[i].address));
      RemoveValue(hwnd, PositionName(hwnd, message, n));
      if (subscribers.empty()) {
        RemoveValue(hwnd, MessageCountName(hwnd, message));
      } else {
        SetValue(hwnd, MessageCountName(hwnd, message), static_cast<win::LONG_PTR>(n - 1));
      }
    }
  }
  TidyWindow(hwnd);
}

// Every subscriber is called whatever the others answer. Only the first
// subscriber's MsgResponse, read before its call, can ask for the previous
// procedure first, and only the last one's, read after its call, can ask
// for it afterwards; the previous procedure runs at most once on their
// account. Two kinds of entry are skipped without a call: a subscriber
// whose object has gone (it can no longer be called), and one subscribed
// after this dispatch began (it starts with the next message).
int32_t SubclassProc(int32_t hwnd, int32_t message, int32_t wParam, int32_t lParam) {
  win::LONG_PTR previous = 0;
  std::shared_ptr<MessageList> list;
  if (registry != nullptr) {
    if (const auto window = registry->windows.find(hwnd); window != registry->windows.end()) {
      previous = window->second.previous;
      const auto found = window->second.messages.find(message);
      if (found != window->second.messages.end()) list = found->second;
    }
  }
  const std::size_t n = list ? list->subscribers.size() : 0;
  if (n == 0) return CallPrevious(previous, hwnd, message, wParam, lParam);

  const uint64_t subscribedBefore = lastSerial;
  bool called = false;
  int32_t result = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Removals made by earlier calls move later subscribers down; a
    // position beyond the list's end now is empty.
    if (i >= list->subscribers.size()) {
      result = CallPrevious(previous, hwnd, message, wParam, lParam);
      continue;
    }
    const Subscriber& entry = list->subscribers[i];
    if (entry.serial > subscribedBefore) continue;
    // Held for the whole position, so that the subscriber outlives a
    // release made during its own call.
    const std::shared_ptr<nwSubclass> subscriber = entry.ref.lock();
    if (!subscriber) continue;
    if (i == 0 && subscriber->MsgResponse() == emrPreprocess && !called) {
      CallPrevious(previous, hwnd, message, wParam, lParam);
      called = true;
    }
    result = subscriber->WindowProc(hwnd, message, wParam, lParam);
    if (i == n - 1 && subscriber->MsgResponse() == emrPostProcess && !called) {
      result = CallPrevious(previous, hwnd, message, wParam, lParam);
      called = true;
    }
  }
  if (list->subscribers.empty()) {
    list.reset();
    TidyWindow(hwnd);
  }
  return result;
}

}  // namespace nw
