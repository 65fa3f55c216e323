#include "platform/notices.h"

namespace win::detail {
namespace {

// Events found at the same moment are posted connect first, close last.
constexpr int32_t kPostingOrder[] = {FD_CONNECT, FD_ACCEPT, FD_WRITE, FD_OOB, FD_READ, FD_CLOSE};

}  // namespace

void Notices::Register(HWND hwnd, int32_t msg, int32_t mask) {
  DropQueued();
  Rearm(FD_READ | FD_OOB | FD_ACCEPT);
  hwnd_ = hwnd;
  msg_ = msg;
  mask_ = mask;
  if (mask_ == 0) return;
  if (close_.due) close_.posted = false;
  if (!IsTarget(hwnd, msg)) targets_.emplace_back(hwnd, msg);
}

void Notices::DropQueued() {
  if (targets_.empty()) return;
  detail::DropQueued([this](HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam) {
    if (wParam != s_ || !IsTarget(hwnd, msg)) return false;
    // The others are worked out anew from the socket's state by every
    // registration.
    const int32_t event = lParam & 0xFFFF;
    if (event == FD_CONNECT) connect_.posted = false;
    if (event == FD_CLOSE) close_.posted = false;
    return true;
  });
}

void Notices::PostOffered() {
  OfferOnce(FD_CONNECT, connect_);
  OfferOnce(FD_CLOSE, close_);
  if (found_ == 0) return;
  // One event, as on nearly every message, has no order to keep.
  if ((found_ & (found_ - 1)) == 0) {
    PostOne(found_);
  } else {
    for (const int32_t event : kPostingOrder) {
      if (found_ & event) PostOne(event);
    }
  }
  found_ = 0;
}

bool Notices::IsTarget(HWND hwnd, int32_t msg) const {
  for (const auto& t : targets_) {
    if (t.first == hwnd && t.second == msg) return true;
  }
  return false;
}

}  // namespace win::detail
