// Per-thread platform state (the reactor, the thread's windows, the fault
// control) that is made on first use and torn down at thread exit.
//
// Other thread-exit code (a library session held in a thread_local) may still
// call into the platform after the state has gone; Find and Get then return
// nullptr instead of a dead object, and the calls become harmless no-ops.
// State is torn down in the reverse order of its first Get on the thread, so
// state that uses other state must Get that first.
#pragma once

#include <memory>

namespace win::detail {

template <class T>
class PerThread {
 public:
  // The thread's object, made now if needed; nullptr after tear-down or when
  // making it failed (it is tried again on the next call).
  static T* Get() {
    if (object_ == nullptr && !gone_) Make();
    return object_;
  }
  // The thread's object if it exists; never makes one.
  static T* Find() { return object_; }

 private:
  struct Holder {
    std::unique_ptr<T> owned;
    ~Holder() {
      gone_ = true;
      object_ = nullptr;  // calls made while the object dies find nothing
      owned.reset();
    }
  };

  static void Make() {
    // The holder's tear-down is registered on the first call, whether or not
    // making the object succeeds, which fixes the order of tear-down.
    thread_local Holder holder;
    try {
      holder.owned = std::make_unique<T>();
      object_ = holder.owned.get();
    } catch (...) {
      // Out of descriptors or memory: the caller sees nullptr and fails.
    }
  }

  static inline thread_local T* object_ = nullptr;
  static inline thread_local bool gone_ = false;
};

}  // namespace win::detail
