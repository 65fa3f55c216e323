// Which of Winsock's notifications one selected socket owes its
// registration, which are outstanding, and their posting (async_select.cpp
// decides when each condition holds). Only platform files include this.
//
// Three kinds of notice:
//   FD_READ, FD_OOB, FD_ACCEPT  offered whenever their condition is seen,
//                               then outstanding -- not offered again --
//                               until the call that answers them re-arms
//                               them (a receive, an accept)
//   FD_WRITE                    due once after a connect and after a send
//                               that would block; offered when the socket
//                               is writable and due
//   FD_CONNECT, FD_CLOSE        once per connection, with an error; a due
//                               one waits for a registration that asks for
//                               it, and one dropped unseen is owed again
// What is offered in one evaluation is posted by Post, in one fixed order.
#pragma once

#include "platform/reactor.h"
#include "platform/win.h"

#include <utility>
#include <vector>

namespace win::detail {

class Notices {
 public:
  explicit Notices(SOCKET s) : s_(s) {}

  // A new registration replaces the old one: what the old one had queued
  // is dropped, the repeating notices are re-armed (the socket's present
  // state is reported to the new holder), and a due FD_CLOSE is owed
  // again (the new holder may be an adopter that never saw it).
  void Register(HWND hwnd, int32_t msg, int32_t mask);
  bool Active() const { return mask_ != 0; }
  HWND Window() const { return hwnd_; }
  int32_t Message() const { return msg_; }
  int32_t Mask() const { return mask_; }

  // Drops every notification of the socket still queued to any window and
  // message it was registered with; a once-only one among them is owed again.
  void DropQueued();

  // FD_READ, FD_OOB or FD_ACCEPT.
  void OfferRepeating(int32_t event) {
    if (!(outstanding_ & event) && Offer(event)) outstanding_ |= event;
  }
  bool Outstanding(int32_t event) const { return (outstanding_ & event) != 0; }
  void Rearm(int32_t events) { outstanding_ &= ~events; }

  void WriteDue() { writeDue_ = true; }
  // FD_WRITE is owed to a registration that asks for it.
  bool WantsWrite() const { return writeDue_ && (mask_ & FD_WRITE); }
  void OfferWrite() {
    if (writeDue_ && Offer(FD_WRITE)) writeDue_ = false;
  }

  void ConnectDue(int error) {
    connect_.due = true;
    connect_.error = error;
  }
  // A close with an error, or (without) the end a receive found; the
  // error an earlier one named stays.
  void CloseDue(int error) {
    close_.due = true;
    close_.error = error;
  }
  void CloseDue() { close_.due = true; }
  bool CloseIsDue() const { return close_.due; }
  // A new connection gets its own FD_CONNECT and FD_CLOSE.
  void ForgetConnection() { connect_.due = connect_.posted = close_.due = close_.posted = false; }

  // Offers the once-only notices that are due and unposted, then posts all
  // that were offered, with wParam the socket. Inline up to what nearly
  // every evaluation ends with: nothing owed, and one notice offered (a
  // readiness) or none (a receive).
  void Post() {
    if (Owed(connect_) || Owed(close_) || (found_ & (found_ - 1)) != 0) {
      PostOffered();
    } else if (found_ != 0) {
      PostOne(std::exchange(found_, 0));
    }
  }

 private:
  struct Once {
    bool due = false;
    bool posted = false;
    int error = 0;
  };

  bool Offer(int32_t event) {
    if (!(mask_ & event)) return false;
    found_ |= event;
    return true;
  }
  static bool Owed(const Once& once) { return once.due && !once.posted; }
  void OfferOnce(int32_t event, Once& once) {
    if (Owed(once) && Offer(event)) once.posted = true;
  }
  void PostOffered();
  void PostOne(int32_t event) const {
    const int error = event == FD_CONNECT ? connect_.error : event == FD_CLOSE ? close_.error : 0;
    PostLocal(hwnd_, msg_, s_, WSAMAKESELECTREPLY(event, error));
  }
  bool IsTarget(HWND hwnd, int32_t msg) const;

  const SOCKET s_;
  HWND hwnd_ = 0;
  int32_t msg_ = 0;
  int32_t mask_ = 0;
  // FD_READ, FD_OOB and FD_ACCEPT bits posted and not yet re-armed.
  int32_t outstanding_ = 0;
  // Room coming back after a would-block send is an edge, so no send has
  // to ask for FD_WRITE.
  bool writeDue_ = false;
  Once connect_;
  Once close_;
  // The events the current evaluation offered, posted together by Post.
  int32_t found_ = 0;
  // Every (window, message) the socket has been registered with. Last:
  // the fields before it are read on every message, this one only when a
  // registration changes.
  std::vector<std::pair<HWND, int32_t>> targets_;
};

}  // namespace win::detail
