// The per-thread reactor inside the platform: one epoll set that gathers
// descriptor readiness, timer expiries and work handed over by other
// threads, and one queue of posted window messages. Only platform files
// include this.
#pragma once

#include "platform/win.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace win::detail {

// A descriptor the reactor watches. It is registered once, edge-triggered,
// for input, output, priority data and the peer's hang-up (output can be
// taken out and put back, WatchOutput); the watcher keeps its own
// bookkeeping of which notifications are armed.
class Watcher {
 public:
  virtual ~Watcher() = default;
  // Runs on the owning thread during the gather step, with the epoll bits
  // that fired.
  virtual void OnReady(uint32_t epollEvents) = 0;
};

// Both act on the calling thread's reactor. A watcher must be unwatched
// before it goes away. Watch gives 0, or WSAENOBUFS when the descriptor
// could not be registered (no reactor, or the kernel refused: out of memory,
// or the user's limit of watched descriptors reached); the fault control
// makes it fail as "epoll_ctl".
int Watch(int fd, Watcher* watcher);
void Unwatch(int fd);
// Adds output to a watched descriptor's registration or takes it out (it
// starts in). Added, it is reported at once when the descriptor has room,
// with the other bits that hold then; false when the kernel refused.
bool WatchOutput(int fd, bool on);

// Queues a message for a window of the calling thread. No system call.
void PostLocal(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam);
// Removes queued messages of the calling thread for which match is true.
void DropQueued(const std::function<bool(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam)>& match);

// Work handed to a thread from any other thread; it runs on the owning
// thread during its gather step. Safe to keep after the owning thread has
// gone (the work is then dropped).
class Inbox {
 public:
  virtual ~Inbox() = default;
  virtual void Run(std::function<void()> work) = 0;
};
std::shared_ptr<Inbox> ThisThreadInbox();

// True when the calling thread has a working reactor, made now if needed;
// false once the thread is exiting or when the kernel refused its descriptors.
bool ReactorAvailable();

}  // namespace win::detail
