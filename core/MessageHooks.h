// The message hook registry: objects subscribe to one message number on one
// window and are called for each such message, in subscription order. Its
// bookkeeping is kept as named values on the window itself ("C<hwnd>",
// "<hwnd>", "<hwnd>#<msg>C", "<hwnd>#<msg>#<pos>"); the dispatcher reads a
// native mirror of them. Subscribers are not owned.
#pragma once

#include "norvane5/nwSubclass.h"

#include <cstdint>
#include <memory>

namespace nw {

void SubscribeMessage(const std::weak_ptr<nwSubclass>& subscriber, int32_t hwnd, int32_t message);
// Subscribers are identified by address, so this works from a destructor.
void UnsubscribeMessage(const nwSubclass* subscriber, int32_t hwnd, int32_t message);
int32_t SubclassProc(int32_t hwnd, int32_t message, int32_t wParam, int32_t lParam);
bool IsOwnWindow(int32_t hwnd);

}  // namespace nw
