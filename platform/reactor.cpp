// The per-thread reactor: an epoll set, the posted-message queue and the
// thread's inbox, and the pump that gathers from the one and delivers the
// other.
//
// Descriptors are registered with a tag of (generation << 32 | fd) and
// looked up in a table indexed by fd when their event is dispatched, so a
// watcher removed earlier in the same batch (or an fd closed and reused) is
// never called with a stale event, and a wake-up costs nothing per idle
// descriptor.
//
// LoopFd is the epoll descriptor itself. Kernel readiness makes it readable
// on its own; for queued messages a level-triggered eventfd in the set (the
// wake signal) is kept set exactly while messages wait outside a pump. It is
// brought in line at the end of each pump and when a message is posted into
// an empty queue outside one, so a delivery batch costs no system call per
// message.
//
// A pump that starts with messages waiting does not always ask the kernel:
// under a stream of posted messages it asks once per kKernelEvery
// deliveries, so a message costs no system call and readiness, timers and
// inbox work still come in at a bounded distance.
//
// WaitPending keeps the events its epoll_wait returned for the next pump
// rather than asking the kernel twice, so a loop that waits with WaitPending
// pumps next (RunLoop does); a loop that polls LoopFd pumps with PumpOnce
// only.
//
// QuitLoop ends the innermost RunLoop of the thread; with no loop running it
// ends the next RunLoop before that one waits, so a program that quits from
// an event raised before its loop starts does not hang.

#include "platform/reactor.h"

#include "platform/fault_hook.h"
#include "platform/message_queue.h"
#include "platform/per_thread.h"
#include "platform/window_table.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace win::detail {
namespace {

// A descriptor owned by the object that holds it.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

int Checked(int fd, const char* what) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
  return fd;
}

int NewEventFd() { return Checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd"); }

void Signal(int eventFd) {
  const uint64_t one = 1;
  // Fails only when the counter is saturated, which leaves it readable anyway.
  [[maybe_unused]] ssize_t n = ::write(eventFd, &one, sizeof one);
}

void Drain(int eventFd) {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(eventFd, &count, sizeof count);
}

// Keeps the epoll set readable while messages wait in the queue.
class WakeSignal final : public Watcher {
 public:
  WakeSignal() : fd_(NewEventFd()) {}

  int Fd() const { return fd_.Get(); }
  void Set() {
    if (set_) return;
    Signal(fd_.Get());
    set_ = true;
  }
  void Clear() {
    if (!set_) return;
    Drain(fd_.Get());
    set_ = false;
  }
  // Nothing to do when it fires: the pump clears it once the queue is empty.
  void OnReady(uint32_t) override {}

 private:
  OwnedFd fd_;
  bool set_ = false;
};

// Other threads hand work over through a locked list; the eventfd is written
// only when the list goes from empty to non-empty, so a burst of work costs
// one wake-up. Once the owning thread has gone the inbox is closed and work
// handed to it is dropped on the caller's thread.
class ThreadInbox final : public Inbox, public Watcher {
 public:
  ThreadInbox() : fd_(NewEventFd()) {}
  // An inbox that is closed from the start (no thread to run the work).
  explicit ThreadInbox(std::nullptr_t) : fd_(-1), closed_(true) {}

  int Fd() const { return fd_.Get(); }

  void Run(std::function<void()> work) override {
    bool wasEmpty;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;  // `work` dies here, on the caller's thread
      wasEmpty = work_.empty();
      work_.push_back(std::move(work));
    }
    if (wasEmpty) Signal(fd_.Get());
  }

  void OnReady(uint32_t) override {
    // Drain before taking the list: work added after the take signals again,
    // so nothing handed over can be left without a wake-up.
    Drain(fd_.Get());
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(work_);
    }
    for (auto& work : batch) work();
  }

  void Close() {
    std::vector<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(work_);
    }
    // Destroyed outside the lock: a capture's destructor may hand work over.
  }

 private:
  const OwnedFd fd_;
  std::mutex mutex_;
  std::vector<std::function<void()>> work_;
  bool closed_ = false;
};

class Reactor {
 public:
  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  int Fd() const { return epoll_.Get(); }
  const std::shared_ptr<ThreadInbox>& Inbox() const { return inbox_; }

  bool Watch(int fd, Watcher* watcher, uint32_t events);
  bool Modify(int fd, uint32_t events);
  void Unwatch(int fd);

  void Post(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam);
  [[gnu::noinline]] void PostOutsidePumpOrGrowing(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam);
  template <class Pred>
  void DropQueued(Pred drop) {
    queue_.RemoveIf(drop);
  }

  void PumpOnce();
  bool WaitPending(int32_t timeoutMs);
  void RunLoop();
  void QuitLoop();

 private:
  // Readiness taken per epoll_wait. With many busy descriptors the kernel
  // has more ready than a batch holds; a larger batch makes fewer waits,
  // but every socket gathered is touched again when its notices are
  // delivered, and between the two the others of the batch push its state
  // out of the cache. 256 made 57 % fewer waits with 1,000 busy connections
  // (0.012 fewer system calls per message) and cost 1.7 more first-level
  // and 0.2 more second-level misses per message: more than the waits
  // saved. Each socket's notices are worked out alike whatever the batch.
  static constexpr int kBatch = 64;
  static constexpr int kKernelEvery = 64;

  struct Slot {
    Watcher* watcher = nullptr;
    uint32_t generation = 0;
  };

  // What epoll_ctl is given for a descriptor: its events, and the tag
  // Dispatch reads back.
  static epoll_event Registration(int fd, uint32_t generation, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
    return ev;
  }

  // Keeps the pump depth and the wake signal right even when a procedure
  // throws through the pump.
  class PumpScope {
   public:
    explicit PumpScope(Reactor& r) : r_(r) { ++r_.pumpDepth_; }
    ~PumpScope() {
      --r_.pumpDepth_;
      r_.SyncWake();
    }
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;

   private:
    Reactor& r_;
  };

  void Gather();
  void Dispatch(const epoll_event& event);
  void Deliver();
  void SyncWake();

  OwnedFd epoll_;
  std::vector<Slot> slots_;  // indexed by fd
  uint32_t lastGeneration_ = 0;
  // Events that WaitPending took from the kernel, for the next gather.
  epoll_event waited_[kBatch];
  int waitedCount_ = 0;
  int deliveredSinceKernel_ = 0;
  MessageQueue queue_;
  uint64_t nextSeq_ = 0;
  int pumpDepth_ = 0;
  bool quit_ = false;
  WakeSignal wake_;
  std::shared_ptr<ThreadInbox> inbox_;
};

Reactor::Reactor()
    : epoll_(Checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      inbox_(std::make_shared<ThreadInbox>()) {
  // Level-triggered: the set must stay readable for as long as they are set.
  Watch(wake_.Fd(), &wake_, EPOLLIN);
  Watch(inbox_->Fd(), inbox_.get(), EPOLLIN);
}

Reactor::~Reactor() { inbox_->Close(); }

bool Reactor::Watch(int fd, Watcher* watcher, uint32_t events) {
  if (fd < 0 || watcher == nullptr) return false;
  if (static_cast<size_t>(fd) >= slots_.size()) slots_.resize(static_cast<size_t>(fd) + 1);
  if (++lastGeneration_ == 0) ++lastGeneration_;
  epoll_event ev = Registration(fd, lastGeneration_, events);
  const bool added = ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev) == 0 ||
                     (errno == EEXIST && ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &ev) == 0);
  slots_[static_cast<size_t>(fd)] = added ? Slot{watcher, lastGeneration_} : Slot{};
  return added;
}

bool Reactor::Modify(int fd, uint32_t events) {
  if (fd < 0 || static_cast<size_t>(fd) >= slots_.size() || slots_[static_cast<size_t>(fd)].watcher == nullptr)
    return false;
  // The same tag: the registration is the same one.
  epoll_event ev = Registration(fd, slots_[static_cast<size_t>(fd)].generation, events);
  return ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

void Reactor::Unwatch(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= slots_.size()) return;
  slots_[static_cast<size_t>(fd)] = Slot{};
  // Fails harmlessly when the descriptor was closed first.
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
}

void Reactor::Post(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam) {
  // A post inside a pump into a queue with room, as nearly all are, calls
  // nothing: the others go out of line, so that this one saves no registers.
  if (pumpDepth_ == 0 || queue_.Full()) {
    PostOutsidePumpOrGrowing(hwnd, msg, wParam, lParam);
    return;
  }
  queue_.PushBack({hwnd, msg, wParam, lParam, nextSeq_++});
}

void Reactor::PostOutsidePumpOrGrowing(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam) {
  // Inside a pump the end of the pump sets the signal if it is still needed.
  if (queue_.Empty() && pumpDepth_ == 0) wake_.Set();
  queue_.PushBack({hwnd, msg, wParam, lParam, nextSeq_++});
}

void Reactor::PumpOnce() {
  PumpScope scope(*this);
  Gather();
  Deliver();
}

void Reactor::Gather() {
  // A copy, so that a watcher that pumps (or waits) cannot disturb the batch.
  epoll_event events[kBatch];
  int n;
  if (waitedCount_ > 0) {
    n = waitedCount_;
    std::memcpy(events, waited_, sizeof(epoll_event) * static_cast<size_t>(n));
    waitedCount_ = 0;
  } else if (queue_.Empty() || deliveredSinceKernel_ >= kKernelEvery) {
    n = ::epoll_wait(epoll_.Get(), events, kBatch, 0);
  } else {
    return;  // the waiting messages come first this time
  }
  deliveredSinceKernel_ = 0;
  for (int i = 0; i < n; ++i) Dispatch(events[i]);
}

void Reactor::Dispatch(const epoll_event& event) {
  const uint32_t fd = static_cast<uint32_t>(event.data.u64);
  const uint32_t generation = static_cast<uint32_t>(event.data.u64 >> 32);
  if (fd >= slots_.size()) return;
  const Slot slot = slots_[fd];
  if (slot.watcher != nullptr && slot.generation == generation) slot.watcher->OnReady(event.events);
}

void Reactor::Deliver() {
  // Messages posted from here on carry a later number and wait for the next
  // pump; a pump nested inside a procedure takes the next ones in order.
  const uint64_t end = nextSeq_;
  while (!queue_.Empty() && queue_.Front().seq < end) {
    const QueuedMessage m = queue_.Front();
    queue_.PopFront();
    ++deliveredSinceKernel_;
    // The procedure is read now: it may have been replaced since the post.
    if (const Window* window = LocalWindow(m.hwnd)) window->proc(m.hwnd, m.msg, m.wParam, m.lParam);
  }
}

void Reactor::SyncWake() {
  if (queue_.Empty())
    wake_.Clear();
  else
    wake_.Set();
}

bool Reactor::WaitPending(int32_t timeoutMs) {
  if (!queue_.Empty() || waitedCount_ > 0) return true;
  using Clock = std::chrono::steady_clock;
  // Only a wait with a time limit needs its start: RunLoop's (no limit) and
  // a poll's (none left after an interruption) read no clock.
  const auto deadline =
      timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point{};
  int wait = timeoutMs < 0 ? -1 : timeoutMs;
  for (;;) {
    const int n = ::epoll_wait(epoll_.Get(), waited_, kBatch, wait);
    if (n >= 0) {
      waitedCount_ = n;
      return n > 0;
    }
    if (errno != EINTR || timeoutMs == 0) return false;
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
  }
}

void Reactor::RunLoop() {
  while (!quit_) {
    WaitPending(-1);
    PumpOnce();
  }
  quit_ = false;
}

void Reactor::QuitLoop() { quit_ = true; }

Reactor* ThisReactor() { return PerThread<Reactor>::Get(); }
Reactor* ExistingReactor() { return PerThread<Reactor>::Find(); }

}  // namespace

bool ReactorAvailable() { return ThisReactor() != nullptr; }

namespace {

constexpr uint32_t kWatched = EPOLLIN | EPOLLOUT | EPOLLPRI | EPOLLRDHUP | EPOLLET;

}  // namespace

int Watch(int fd, Watcher* watcher) {
  int error = 0;
  if (FaultHit("epoll_ctl", &error)) return error != 0 ? error : WSAENOBUFS;
  Reactor* r = ThisReactor();
  return r != nullptr && r->Watch(fd, watcher, kWatched) ? 0 : WSAENOBUFS;
}

bool WatchOutput(int fd, bool on) {
  Reactor* r = ExistingReactor();
  return r != nullptr && r->Modify(fd, on ? kWatched : kWatched & ~static_cast<uint32_t>(EPOLLOUT));
}

void Unwatch(int fd) {
  if (Reactor* r = ExistingReactor()) r->Unwatch(fd);
}

void PostLocal(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam) {
  if (Reactor* r = ExistingReactor()) r->Post(hwnd, msg, wParam, lParam);
}

void DropQueued(const std::function<bool(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam)>& match) {
  if (Reactor* r = ExistingReactor())
    r->DropQueued([&](const QueuedMessage& m) { return match(m.hwnd, m.msg, m.wParam, m.lParam); });
}

std::shared_ptr<Inbox> ThisThreadInbox() {
  if (Reactor* r = ThisReactor()) return r->Inbox();
  // Never destroyed: lookup threads may still hand work over during exit.
  static const auto* closed = new std::shared_ptr<ThreadInbox>(std::make_shared<ThreadInbox>(nullptr));
  return *closed;
}

}  // namespace win::detail

namespace win {

void PumpOnce() {
  if (detail::Reactor* r = detail::ThisReactor()) r->PumpOnce();
}

bool WaitPending(int32_t timeoutMs) {
  detail::Reactor* r = detail::ThisReactor();
  return r != nullptr && r->WaitPending(timeoutMs);
}

void RunLoop() {
  if (detail::Reactor* r = detail::ThisReactor()) r->RunLoop();
}

void QuitLoop() {
  if (detail::Reactor* r = detail::ExistingReactor()) r->QuitLoop();
}

int LoopFd() {
  detail::Reactor* r = detail::ThisReactor();
  return r != nullptr ? r->Fd() : -1;
}

}  // namespace win
