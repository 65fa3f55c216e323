// Events of the library's objects. An object has one public member per
// event (`nw::Event<int32_t, std::string> Error;`); callers Connect handlers
// and keep the returned Subscription for as long as they want to be called.
//
// A raise passes every parameter by reference, so a handler may change what
// the object reads back afterwards. Handlers run in connection order. A
// handler may connect or disconnect handlers (itself included) during a
// raise: one connected during a raise is not called for it, one disconnected
// before its turn is skipped. The event may even be destroyed by a handler;
// the raise then stops calling handlers and returns safely.
//
// A handler that throws ends the raise there: the handlers after it are not
// called for it, and the exception goes on to whoever called into the
// library -- DispatchPending, RunMessageLoop or DoEvents for the events the
// loop delivers, the method called for an event raised inside it. The
// objects catch nothing, and they go on as if the handler had returned at
// that point: a close under way still releases its socket and reaches its
// closed state, messages not yet delivered wait for the next dispatch, and
// later events come as usual.
#pragma once

#include "norvane5/Export.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace nw {

namespace detail {

// The library's own way to raise an event (an internal header of the
// library defines it): callers connect handlers, only the object that owns
// an event raises it.
class EventRaiser;

// What a Subscription needs to know about the event it belongs to.
class NW_EXPORT EventCore {
 public:
  virtual ~EventCore() = default;
  virtual void Disconnect(uint64_t id) = 0;
};

}  // namespace detail

// Disconnects its handler when destroyed or on Disconnect().
class [[nodiscard]] NW_EXPORT Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::EventCore> event, uint64_t id)
      : event_(std::move(event)), id_(id) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  Subscription(Subscription&& other) noexcept
      : event_(std::move(other.event_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Disconnect();
      event_ = std::move(other.event_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Subscription() { Disconnect(); }

  void Disconnect() {
    if (auto event = event_.lock()) event->Disconnect(id_);
    event_.reset();
    id_ = 0;
  }
  bool Connected() const { return id_ != 0 && !event_.expired(); }

 private:
  std::weak_ptr<detail::EventCore> event_;
  uint64_t id_ = 0;
};

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args&...)>;

  // The handler list is made at the first Connect: an object has many
  // events, and most of them never get a handler.
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() {
    if (core_ == nullptr) return;
    core_->alive = false;
    // A raise under way holds the list until it returns.
    if (core_->raising == 0) {
      std::shared_ptr<Core> last = std::move(core_->self);
    }
  }

  Subscription Connect(Handler handler) {
    if (core_ == nullptr) {
      std::shared_ptr<Core> made = std::make_shared<Core>();
      made->self = made;
      core_ = made.get();
    }
    Slot* slot = &core_->first;
    if (core_->firstHeld) {
      core_->more.push_back(std::make_unique<Slot>());
      slot = core_->more.back().get();
    }
    slot->handler = std::move(handler);
    core_->firstHeld = true;
    slot->id = ++core_->lastId;
    return Subscription(core_->self, slot->id);
  }

  bool HasHandlers() const { return core_ != nullptr && core_->firstHeld; }

 private:
  friend class detail::EventRaiser;

  void Raise(Args&... args) {
    if (core_ == nullptr || !core_->firstHeld) return;  // nobody to call
    Core& core = *core_;  // stays while the raise holds it, the event gone or not
    const uint64_t last = core.lastId;  // handlers connected from here on wait
    // Ends the raise also when a handler throws, so removals still happen.
    struct Raising {
      Core& core;
      explicit Raising(Core& c) : core(c) { ++core.raising; }
      ~Raising() {
        if (--core.raising == 0 && (core.compactDue || !core.alive)) core.AfterLastRaise();
      }
    } raising(core);
    core.Call(core.first, last, args...);
    for (std::size_t i = 0; i < core.more.size() && core.alive; ++i) core.Call(*core.more[i], last, args...);
  }

  struct Slot {
    Handler handler;
    uint64_t id = 0;  // 0 once disconnected
    // Calls of this handler under way: one that is disconnected meanwhile
    // is destroyed when the last of them returns, not under its own feet.
    int calls = 0;
  };

  struct Core final : detail::EventCore {
    // What a raise reads first, together: the earliest handler still
    // connected lives here rather than behind a pointer of its own, which
    // for most events is the only one.
    uint64_t lastId = 0;
    int raising = 0;
    bool alive = true;
    bool firstHeld = false;  // first is taken; until then more is empty
    bool compactDue = false;  // a handler was disconnected during a raise
    Slot first;
    // The others, in connection order, each where a handler running while
    // another is connected stays.
    std::vector<std::unique_ptr<Slot>> more;
    // The event's own hold on the list; handed back when the event goes.
    std::shared_ptr<Core> self;

    void Call(Slot& slot, uint64_t last, Args&... args) {
      if (slot.id == 0 || slot.id > last) return;
      struct Calling {
        Slot& slot;
        explicit Calling(Slot& s) : slot(s) { ++slot.calls; }
        ~Calling() {
          if (--slot.calls == 0 && slot.id == 0) Handler().swap(slot.handler);
        }
      } calling(slot);
      slot.handler(args...);
    }

    // What a raise that others no longer walk beside leaves to do, out of
    // line: most raises have none of it, and their end stays a test.
    [[gnu::noinline]] void AfterLastRaise() {
      if (compactDue) Compact();
      // The event went during the raise: the list goes with its last raise.
      if (!alive) {
        std::shared_ptr<Core> gone = std::move(self);
      }
    }

    void Disconnect(uint64_t id) override {
      Slot* slot = Find(id);
      if (slot == nullptr) return;
      slot->id = 0;
      // Destroyed once the list is in order again: what the handler holds
      // may disconnect others, or let the event go, as it is destroyed.
      Handler gone;
      if (slot->calls == 0) gone.swap(slot->handler);
      if (raising == 0) {
        Compact();
      } else {
        compactDue = true;
      }
    }
    Slot* Find(uint64_t id) {
      if (id == 0) return nullptr;
      if (first.id == id) return &first;
      for (const std::unique_ptr<Slot>& slot : more) {
        if (slot->id == id) return slot.get();
      }
      return nullptr;
    }
    // Removal waits until no raise is walking the list; the next handler
    // moves up into first.
    void Compact() {
      compactDue = false;
      std::erase_if(more, [](const std::unique_ptr<Slot>& slot) { return slot->id == 0; });
      if (!firstHeld || first.id != 0) return;
      if (more.empty()) {
        firstHeld = false;
        return;
      }
      first.handler.swap(more.front()->handler);
      first.id = more.front()->id;
      more.erase(more.begin());
    }
  };

  // Held through core_->self: one pointer per event, since an object has
  // many events and most of them never get a handler.
  Core* core_ = nullptr;
};

}  // namespace nw
