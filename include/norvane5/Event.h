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
    std::shared_ptr<Core> last = std::move(core_->self);
  }

  Subscription Connect(Handler handler) {
    if (core_ == nullptr) {
      std::shared_ptr<Core> made = std::make_shared<Core>();
      made->self = made;
      core_ = made.get();
    }
    const uint64_t id = ++core_->lastId;
    core_->slots.push_back(Slot{id, std::make_shared<Handler>(std::move(handler))});
    return Subscription(core_->self, id);
  }

  bool HasHandlers() const { return core_ != nullptr && !core_->slots.empty(); }

 private:
  friend class detail::EventRaiser;

  void Raise(Args&... args) {
    if (core_ == nullptr || core_->slots.empty()) return;  // nobody to call
    std::shared_ptr<Core> core = core_->self;  // survives the event's destruction
    const uint64_t last = core->lastId;  // handlers connected from here on wait
    // Ends the raise also when a handler throws, so removals still happen.
    struct Raising {
      Core& core;
      explicit Raising(Core& c) : core(c) { ++core.raising; }
      ~Raising() {
        if (--core.raising == 0) core.Compact();
      }
    } raising(*core);
    for (std::size_t i = 0; i < core->slots.size() && core->alive; ++i) {
      if (core->slots[i].id > last || !core->slots[i].handler) continue;
      std::shared_ptr<Handler> handler = core->slots[i].handler;
      (*handler)(args...);
    }
  }

  struct Slot {
    uint64_t id;
    std::shared_ptr<Handler> handler;  // null once disconnected
  };

  struct Core final : detail::EventCore {
    std::vector<Slot> slots;
    uint64_t lastId = 0;
    int raising = 0;
    bool alive = true;
    // The event's own hold on the list; handed back when the event goes.
    std::shared_ptr<Core> self;

    void Disconnect(uint64_t id) override {
      for (Slot& slot : slots) {
        if (slot.id == id) slot.handler.reset();
      }
      if (raising == 0) Compact();
    }
    // Removal waits until no raise is walking the list.
    void Compact() {
      std::erase_if(slots, [](const Slot& slot) { return !slot.handler; });
    }
  };

  // Held through core_->self: one pointer per event, since an object has
  // many events and most of them never get a handler.
  Core* core_ = nullptr;
};

}  // namespace nw
