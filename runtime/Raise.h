// How the library's objects raise their own events. nw::Event keeps its
// raise private, so a caller can connect handlers to an object's event but
// never raise it; the objects include this header and call nw::Raise.
#pragma once

#include "norvane5/Event.h"

namespace nw {

namespace detail {

class EventRaiser {
 public:
  template <class... Args, class... Given>
  static void Raise(Event<Args...>& event, Given&... args) {
    event.Raise(args...);
  }
};

}  // namespace detail

// Raises the event with its parameters by reference, as Event documents.
template <class... Args, class... Given>
void Raise(Event<Args...>& event, Given&... args) {
  detail::EventRaiser::Raise(event, args...);
}

}  // namespace nw
