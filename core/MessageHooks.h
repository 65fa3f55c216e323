// The message hook registry: objects subscribe to one message number on one
// window and are called for each such message, in subscription order. Its
// bookkeeping reads as named values on the window ("C<hwnd>", "<hwnd>",
// "<hwnd>#<msg>C", "<hwnd>#<msg>#<pos>"), produced from the registry's own
// lists whenever they are read. Subscribers are not owned.
#pragma once

#include "norvane5/nwSubclass.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace nw {

void SubscribeMessage(const std::weak_ptr<nwSubclass>& subscriber, int32_t hwnd, int32_t message);
// Subscribers are identified by address, so this works from a destructor.
void UnsubscribeMessage(const nwSubclass* subscriber, int32_t hwnd, int32_t message);
int32_t SubclassProc(int32_t hwnd, int32_t message, int32_t wParam, int32_t lParam);
bool IsOwnWindow(int32_t hwnd);

// The subscriber whose WindowProc this thread's innermost dispatch is
// calling, or nullptr: the dispatch holds a reference to it until that
// call returns, so what the call does cannot end it sooner.
extern thread_local const nwSubclass* dispatchedSubscriber;
inline bool DispatchHolds(const nwSubclass& subscriber) { return dispatchedSubscriber == &subscriber; }

// Routing. A subscriber that cares only for the messages whose wParam is one
// value (its socket, its look-up job) may name that value as its key; the
// dispatcher then reaches it for those messages only, in O(1) whatever the
// number of other subscribers. Naming a key is a promise: for a message
// with another wParam the subscriber would do nothing, return 0 and answer
// emrConsume, so leaving it out changes nothing anybody sees -- the list,
// its named values, the order of the other calls and the result stay what
// they are without keys. No key (std::nullopt, the state every subscription
// starts in) hears every message. Nothing happens for a subscriber that is
// not in the list.
void RouteMessage(const nwSubclass* subscriber, int32_t hwnd, int32_t message,
                  std::optional<int32_t> key);

}  // namespace nw
