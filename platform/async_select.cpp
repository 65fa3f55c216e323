// WSAAsyncSelect: Winsock's notifications on top of one edge-triggered epoll
// registration per socket.
//
// Winsock's notifications are re-enabled by calls, not by the kernel:
//   FD_READ     when data is waiting and none is outstanding; outstanding
//               until recv/recvfrom runs, however much more arrives
//   FD_OOB      when urgent data arrives; then not again until a recv
//   FD_ACCEPT   when a connection is pending; then not again until accept
//   FD_WRITE    once the connect completes (or at registration of a
//               connected socket), then only after a send would block (or
//               was cut short, which the next send would find blocking) and
//               room came back
//   FD_CONNECT  once, with the connect's error in the high word
//   FD_CLOSE    once: after the data that came before the peer's close has
//               been read, or at once with the error of an abortive close;
//               again to each new registration of a connection that has
//               ended (an adopter of an accepted socket, which never saw
//               the first), after an FD_READ for bytes still waiting
// Events found at the same moment are posted in one fixed order: FD_CONNECT,
// FD_ACCEPT, FD_WRITE, FD_OOB, FD_READ, FD_CLOSE (connect first, close
// last), with wParam = the socket.
//
// Each Selection keeps the re-enabling state itself, so nothing is asked of
// the kernel per notification. Two facts make the edges usable for that:
// epoll polls a descriptor again when it reports it, so an edge tells what
// holds at gather time; and nothing reads a socket between the gather and
// OnReady. What an edge cannot tell is whether data that was waiting while
// FD_READ was outstanding survived the recv that re-enables it. The recv
// works that out from its own result where it can (a short stream read
// drained the socket; a read of exactly what FIONREAD had counted left only
// data whose edge is still to come) and asks the kernel only otherwise.
//
// The pieces: a Selection (here) follows the socket's phase and its edges
// and decides when each notification's condition holds; its Notices
// (notices.h) keep which are outstanding or due and post them; a FIONREAD
// on a selected socket is answered by reading ahead, into a
// StreamReadAhead (stream_read_ahead.h) or a DatagramReadAhead
// (datagram_read_ahead.h), whose receives the selection serves first.
// Urgent data, a receive shutdown, a connection not (or no longer) known to
// hold and MSG_OOB go straight to the kernel. Receives made from another
// thread do not see what was read ahead, and bytes read ahead but not yet
// received go with the selection when its thread ends (nwTCP receives right
// after each count, so none are waiting then).
//
// A selection belongs to the thread that made it: its reactor watches the
// socket and its queue holds the notifications. Calls from other threads on
// that socket do not update the bookkeeping; selecting it again or closing
// it from another thread is refused (see socket_table.h).

#include "platform/async_select.h"

#include "platform/datagram_read_ahead.h"
#include "platform/errors.h"
#include "platform/inquiry.h"
#include "platform/line_pool.h"
#include "platform/notices.h"
#include "platform/per_thread.h"
#include "platform/reactor.h"
#include "platform/socket_table.h"
#include "platform/stream_read_ahead.h"
#include "platform/window_table.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace win {
namespace detail {
namespace {

static_assert(POLLIN == EPOLLIN && POLLPRI == EPOLLPRI && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
                  POLLHUP == EPOLLHUP && POLLRDHUP == EPOLLRDHUP,
              "registration reads poll() bits as epoll bits");

constexpr int32_t kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// What a socket holds for its reader.
enum class Waiting {
  Data,     // bytes (or a datagram) to read
  Nothing,  // nothing now
  End,      // the peer has closed and everything before its close was read
  Unknown,  // the kernel could not be asked
};

// These ask the kernel, rarely on a message's way: out of line, so that
// the edge handling they sit in saves fewer registers and keeps no room
// for their records.

// The current readiness, as an edge would report it.
[[gnu::noinline]] uint32_t PollNow(SOCKET s) {
  pollfd p{s, POLLIN | POLLOUT | POLLPRI | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 ? static_cast<uint32_t>(p.revents) : 0u;
}

// Reads and clears the socket's pending error (an errno).
[[gnu::noinline]] int TakeSocketError(SOCKET s) {
  int error = 0;
  socklen_t len = sizeof error;
  return ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 ? error : errno;
}

[[gnu::noinline]] int TcpState(SOCKET s) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return TCP_CLOSE;
  return info.tcpi_state;
}

// Errors after which a connection is gone, as a later hang-up reports it.
bool LosesConnection(int error) {
  return error == ECONNRESET || error == ECONNABORTED || error == ETIMEDOUT || error == ENETRESET;
}

class Selection final : public Watcher {
 public:
  Selection(SOCKET s, bool stream) : s_(s), stream_(stream), notices_(s) {
    if (!stream_) return;
    switch (TcpState(s)) {
      case TCP_LISTEN: phase_ = Phase::Listening; break;
      case TCP_SYN_SENT: phase_ = Phase::Connecting; break;
      // Closed: never connected, or a connection that has ended (its
      // receiving half shut), which is reported like one that ends now.
      case TCP_CLOSE: phase_ = (PollNow(s) & POLLRDHUP) ? Phase::Connected : Phase::Idle; break;
      default: phase_ = Phase::Connected; break;
    }
  }

  bool Active() const { return notices_.Active(); }

  // The connection completed and nothing since has ended or shut it, as
  // far as the edges gathered so far tell.
  bool ConnectionHolds() const { return stream_ && phase_ == Phase::Connected && !hungUp_ && !shut_; }

  // A new registration replaces the old one, and the socket's present
  // state is reported to it as Winsock does: data waiting, urgent data, a
  // pending connection, room to write on a connected socket (and every
  // datagram socket), a connection that has ended (its FD_CLOSE, again).
  // FD_CONNECT is not repeated unless its notice was among those dropped.
  void Register(HWND hwnd, int32_t msg, int32_t mask) {
    if (!stream_ || phase_ == Phase::Connected) notices_.WriteDue();
    notices_.Register(hwnd, msg, mask);
    if (!notices_.Active()) {
      WatchOutputAsOwed();
      return;
    }
    // Bytes that came before an abortive end stay readable.
    if (notices_.CloseIsDue() && phase_ == Phase::Ended) ReadSide(Probe());
    const bool ahead = streamAhead_.Size() > 0 || !datagramsAhead_.Empty();
    Evaluate(PollNow(s_) | (ahead ? static_cast<uint32_t>(EPOLLIN) : 0u));
  }

  // FIONREAD of a connected stream by reading ahead; false when the
  // kernel is to be asked: urgent data, a receive shutdown and a
  // connection not (or no longer) known to hold go to it.
  bool InquireStream(uint32_t* waiting) {
    const std::size_t before = streamAhead_.Size();
    if (before == 0 && (streamAhead_.Failed() || !ConnectionHolds() || urgentSeen_ || readShut_)) return false;
    bool more = before > 0;
    std::size_t lost = 0, left = 0;
    if (before == 0) {
      const StreamReadAhead::Filled filled = streamAhead_.Fill(s_);
      if (filled.end) peerClosed_ = true;  // as the recv that would have found the end notes it
      if (filled.error != 0) Lost(filled.error);
      more = filled.full;
      lost = filled.lost;
      left = filled.left;
    }
    // Only when the read filled the scratch space is the kernel asked for the rest.
    long count = static_cast<long>(streamAhead_.Size() + lost + left);
    if (more) {
      const int kernel = BytesWaiting(s_);
      if (kernel > 0) count += kernel;
    }
    *waiting = static_cast<uint32_t>(std::min<long>(count, INT_MAX));
    AfterInquiry(*waiting);
    return true;
  }

  // FIONREAD of a datagram socket by reading ahead; false for a stream.
  bool InquireDatagram(uint32_t* waiting) {
    if (stream_) return false;
    // Without room to read ahead, the kernel is asked as for any socket.
    if (datagramsAhead_.Empty() && !datagramsAhead_.Fill(s_)) return false;
    *waiting = static_cast<uint32_t>(datagramsAhead_.NextSize());
    AfterInquiry(*waiting);
    return true;
  }

  bool ReceiveStream(char* buf, int len, int flags, long* result, int* error) {
    int met = 0;
    if (!streamAhead_.Receive(s_, buf, len, flags, result, error, &met)) return false;
    if (met != 0) Lost(met);
    return true;
  }

  bool ReceiveDatagram(char* buf, int len, int flags, InetAddress* from, long* result, bool* cut) {
    if (stream_ || (flags & WS_MSG_OOB)) return false;
    return datagramsAhead_.Receive(buf, len, flags, from, result, cut);
  }

  void DropQueuedNotifications() { notices_.DropQueued(); }

  void OnReady(uint32_t events) override { Evaluate(events); }

  void AfterConnect(int result, int error) {
    if (!stream_ || (result != 0 && error != EINPROGRESS)) return;
    // A socket whose earlier connect failed may try again: the new
    // connection gets its own FD_CONNECT and FD_CLOSE.
    phase_ = Phase::Connecting;
    notices_.ForgetConnection();
    peerClosed_ = hungUp_ = false;
    lostError_ = 0;
    // Connected at once (loopback can be that quick): reported as a
    // completion all the same, since the caller waits for FD_CONNECT.
    if (result == 0) Evaluate(PollNow(s_));
  }

  void AfterListen() {
    if (stream_) phase_ = Phase::Listening;
  }

  void AfterAccept(SOCKET accepted, int error);

  void AfterSendFailed(int error) {
    if (error == EAGAIN) {
      notices_.WriteDue();
      WatchOutputAsOwed();
    } else {
      Lost(error);
    }
  }

  void AfterReceive(int len, int flags, long result, int error) {
    notices_.Rearm(FD_READ | FD_OOB);
    const long counted = counted_;
    counted_ = -1;
    if (stream_ && phase_ != Phase::Connected) return;
    Waiting w;
    if (!stream_) {
      const bool drained = datagramsAhead_.KernelDrainedAfterReceive();
      w = !datagramsAhead_.Empty() ? Waiting::Data : drained ? Waiting::Nothing : Probe();
    } else if (result > 0 && !urgentSeen_ && !(flags & (WS_MSG_OOB | WS_MSG_PEEK))) {
      // The receive of every message, tested first.
      w = result < len || result == counted ? (peerClosed_ ? Waiting::End : Waiting::Nothing) : Probe();
    } else if (result < 0) {
      if (error != EAGAIN) Lost(error);
      w = error == EAGAIN ? Waiting::Nothing : Waiting::Unknown;
    } else if ((flags & WS_MSG_PEEK) && result > 0) {
      w = Waiting::Data;
    } else if (result == 0 && len > 0 && !readShut_) {
      peerClosed_ = true;
      w = Waiting::End;
    } else {
      // Urgent data, a peek that found nothing or an empty read: a read
      // stops at the urgent mark, so its length proves nothing.
      w = Probe();
    }
    ReadSide(w);
    notices_.Post();
  }

  // A FIONREAD that finds nothing re-enables FD_READ as a recv would: a
  // reader told of data that is gone reads nothing, and must not be left
  // without a later FD_READ.
  void AfterInquiry(uint32_t waiting) {
    counted_ = waiting;
    if (waiting != 0) return;
    notices_.Rearm(FD_READ);
    if (stream_ && phase_ == Phase::Connected && peerClosed_) ReadSide(Waiting::End);
    notices_.Post();
  }

  void AfterShutdown(int how) {
    shut_ = true;
    if (how == WS_SD_RECEIVE || how == WS_SD_BOTH) readShut_ = true;
  }

 private:
  enum class Phase : uint8_t {
    Idle,        // neither connecting nor listening: nothing to report
    Connecting,  // FD_CONNECT comes when the kernel says it is done
    Connected,
    Listening,
    Ended,       // the connection failed or broke: only what is still due
  };

  // A send or receive failed for another reason than would-block.
  void Lost(int error) {
    hungUp_ = true;
    if (LosesConnection(error)) lostError_ = WsaFromErrno(error);
  }

  void Evaluate(uint32_t events) {
    // The phases by how often an edge finds them.
    if (!stream_)
      DatagramEvents(events);
    else if (phase_ == Phase::Connected)
      ConnectionEvents(events, 0);
    else if (phase_ == Phase::Listening)
      ListenerEvents(events);
    else if (phase_ == Phase::Connecting)
      ConnectingEvents(events);
    notices_.Post();
    WatchOutputAsOwed();
  }

  // A datagram socket has room nearly always, and every datagram it sends
  // brings an output edge when the kernel frees its buffer: its output is
  // watched only while FD_WRITE is owed, so that those edges wake nobody.
  // (A stream's output edges come only after its buffer was full.)
  void WatchOutputAsOwed() {
    if (stream_) return;
    const bool wanted = notices_.WantsWrite();
    if (wanted != outputWatched_ && WatchOutput(s_, wanted)) outputWatched_ = wanted;
  }

  void DatagramEvents(uint32_t events) {
    // A datagram socket's pending error (an ICMP report about an earlier
    // datagram) is dropped: left in place it would be returned by the next
    // receive instead of the data.
    if (events & EPOLLERR) TakeSocketError(s_);
    if (events & EPOLLIN) {
      datagramsAhead_.EdgeGathered();
      notices_.OfferRepeating(FD_READ);
    }
    if (events & EPOLLOUT) notices_.OfferWrite();
  }

  void ListenerEvents(uint32_t events) {
    if (events & EPOLLIN) notices_.OfferRepeating(FD_ACCEPT);
  }

  void ConnectingEvents(uint32_t events) {
    if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
    const int error = TakeSocketError(s_);
    // A reset after the handshake still means the connect succeeded; every
    // other error means it never did, and FD_CONNECT carries it alone.
    if (error != 0 && error != ECONNRESET) {
      notices_.ConnectDue(WsaFromErrno(error));
      phase_ = Phase::Ended;
      return;
    }
    notices_.ConnectDue(0);
    phase_ = Phase::Connected;
    notices_.WriteDue();
    ConnectionEvents(events, error);
  }

  // `error` is the socket's pending error when the caller has already taken it.
  void ConnectionEvents(uint32_t events, int error) {
    if (events & (EPOLLERR | EPOLLHUP)) hungUp_ = true;
    if ((events & EPOLLERR) && error == 0) error = TakeSocketError(s_);
    int fatal = error != 0 ? WsaFromErrno(error) : 0;
    // A hang-up whose error a failed recv or send already took.
    if (fatal == 0 && (events & EPOLLHUP)) fatal = lostError_;
    if ((events & EPOLLOUT) && fatal == 0) notices_.OfferWrite();
    if (events & EPOLLPRI) {
      urgentSeen_ = true;
      notices_.OfferRepeating(FD_OOB);
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
      counted_ = -1;
      if ((events & (EPOLLRDHUP | EPOLLHUP)) && PeerHasClosed()) peerClosed_ = true;
      ReadSide(Look(events));
    }
    if (fatal != 0) {
      notices_.CloseDue(fatal);
      phase_ = Phase::Ended;
    }
  }

  // A hang-up edge says the receiving half is shut; after our own receive
  // shutdown only the connection's state tells whether the peer closed.
  bool PeerHasClosed() const {
    if (!readShut_) return true;
    switch (TcpState(s_)) {
      case TCP_CLOSE_WAIT:
      case TCP_LAST_ACK:
      case TCP_CLOSING:
      case TCP_TIME_WAIT:
      case TCP_CLOSE: return true;
      default: return false;
    }
  }

  // What an edge with input bits says is waiting.
  Waiting Look(uint32_t events) {
    if (notices_.Outstanding(FD_READ) || notices_.CloseIsDue()) return Waiting::Unknown;  // nothing to learn
    if (!peerClosed_) return (events & EPOLLIN) ? Waiting::Data : Waiting::Nothing;
    return Probe();  // the input bit is set for the close alone too
  }

  Waiting Probe() {
    if (stream_) {
      if (streamAhead_.Size() > 0 && !readShut_) return Waiting::Data;
      const int waiting = BytesWaiting(s_);
      if (waiting < 0) return Waiting::Unknown;
      if (waiting > 0 && !readShut_) return Waiting::Data;
      return peerClosed_ ? Waiting::End : Waiting::Nothing;
    }
    if (!datagramsAhead_.Empty()) return Waiting::Data;
    // A pending error is returned (and cleared) before the data; look again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::recv(s_, nullptr, 0, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0) return Waiting::Data;
      if (errno == EAGAIN) return Waiting::Nothing;
    }
    return Waiting::Unknown;
  }

  void ReadSide(Waiting w) {
    if (w == Waiting::Data && !readShut_) notices_.OfferRepeating(FD_READ);
    if (w == Waiting::End) notices_.CloseDue();
  }

  // Every message of a connection touches the fields from here to the end
  // of the notices' own fields, so they come first and together; the
  // parts a message does not touch (the notices' targets, the stream
  // read-ahead's own buffer, the datagram read-ahead) come last.
  const SOCKET s_;
  const bool stream_;
  Phase phase_ = Phase::Idle;
  // The peer's close (its FIN) has arrived; FD_CLOSE waits until what came
  // before it has been read.
  bool peerClosed_ = false;
  // This side shut its receiving half: no FD_READ any more, and a hang-up
  // edge no longer proves the peer closed.
  bool readShut_ = false;
  // A hang-up or an error edge came, or a send or receive failed for
  // another reason than would-block: the connection may be gone.
  bool hungUp_ = false;
  // This side shut one half or both.
  bool shut_ = false;
  // Urgent data arrived at some time: a stream read stops at the urgent
  // mark, so a short read no longer proves the socket drained.
  bool urgentSeen_ = false;
  // Output is part of the socket's registration (it starts there). With
  // the flags before it, so that nothing is padded.
  bool outputWatched_ = true;
  // The error of a recv or send that found the connection gone, for the
  // hang-up that follows (the kernel hands such an error out once).
  int lostError_ = 0;
  // What the last FIONREAD counted, while no edge and no receive has come
  // after it; -1 otherwise.
  long counted_ = -1;
  StreamReadAhead streamAhead_;
  Notices notices_;
  DatagramReadAhead datagramsAhead_;
};

// The calling thread's selections, indexed by socket. They live in a
// LinePool: each message reads a selection's first two lines, which so are
// never three.
class SelectionTable {
 public:
  SelectionTable() = default;
  SelectionTable(const SelectionTable&) = delete;
  SelectionTable& operator=(const SelectionTable&) = delete;

  // Thread exit: the sockets stay open, and another thread may now select
  // or close them.
  ~SelectionTable() {
    for (size_t s = 0; s < slots_.size(); ++s) {
      if (slots_[s] == nullptr) continue;
      Unwatch(static_cast<int>(s));
      DisownSelection(static_cast<SOCKET>(s));
    }
    for (Selection* selection : slots_) {
      if (selection != nullptr) pool_.Destroy(selection);
    }
  }

  Selection* Find(SOCKET s) const {
    const auto i = static_cast<size_t>(s);
    return s >= 0 && i < slots_.size() ? slots_[i] : nullptr;
  }

  Selection& Make(SOCKET s, bool stream) {
    const auto i = static_cast<size_t>(s);
    if (i >= slots_.size()) slots_.resize(i + 1);
    slots_[i] = pool_.Make(s, stream);
    return *slots_[i];
  }

  void Erase(SOCKET s) {
    if (Selection* selection = Find(s)) {
      slots_[static_cast<size_t>(s)] = nullptr;
      pool_.Destroy(selection);
    }
  }

 private:
  LinePool<Selection> pool_;
  std::vector<Selection*> slots_;
};

Selection* Find(SOCKET s) {
  const SelectionTable* table = PerThread<SelectionTable>::Find();
  return table != nullptr ? table->Find(s) : nullptr;
}

bool IsStream(SOCKET s, bool* stream) {
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return false;
  *stream = type == SOCK_STREAM;
  return true;
}

bool MakeNonBlocking(SOCKET s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0);
}

// WSAAsyncSelect after its argument checks; also how an accepted socket
// takes over its listening socket's registration.
int Select(SOCKET s, HWND hwnd, int32_t msg, int32_t mask) {
  switch (ClaimSelection(s)) {
    case Claim::NotOurs: return Fail(WSAENOTSOCK);
    case Claim::OtherThread: return Fail(WSAEINVAL);
    case Claim::Granted: break;
  }
  Selection* selection = Find(s);
  // Until a selection exists the claim is given back on every way out.
  auto unclaimed = [s](int result) {
    DisownSelection(s);
    return result;
  };
  bool stream = false;
  if (!IsStream(s, &stream) || !MakeNonBlocking(s)) return selection ? FailErrno() : unclaimed(FailErrno());
  if (selection == nullptr) {
    if (mask == 0) return unclaimed(0);  // nothing to cancel, nothing to keep
    SelectionTable* table = PerThread<SelectionTable>::Get();
    if (table == nullptr || !ReactorAvailable()) return unclaimed(Fail(WSAENOBUFS));
    selection = &table->Make(s, stream);
    // Unwatched, the socket would never be heard of again: refused instead.
    if (const int error = Watch(s, selection); error != 0) {
      table->Erase(s);
      return unclaimed(Fail(error));
    }
  }
  selection->Register(hwnd, msg, mask);
  return 0;
}

void Selection::AfterAccept(SOCKET accepted, int error) {
  notices_.Rearm(FD_ACCEPT);
  // An accepted socket whose registration cannot be made is left without
  // one (the accept itself succeeded); its adopter's own registration then
  // reports the failure.
  if (accepted != INVALID_SOCKET) {
    const int lastError = WSAGetLastError();
    if (Select(accepted, notices_.Window(), notices_.Message(), notices_.Mask()) != 0) WSASetLastError(lastError);
  }
  // Connections that were pending besides this one have had their edge.
  if (accepted != INVALID_SOCKET || error != EAGAIN) Evaluate(PollNow(s_));
}

}  // namespace

void NoteConnect(SOCKET s, int result, int error) {
  if (Selection* sel = Find(s)) sel->AfterConnect(result, error);
}

void NoteListen(SOCKET s) {
  if (Selection* sel = Find(s)) sel->AfterListen();
}

void NoteAccept(SOCKET s, SOCKET accepted, int error) {
  if (Selection* sel = Find(s)) sel->AfterAccept(accepted, error);
}

void NoteSendFailed(SOCKET s, int error) {
  if (Selection* sel = Find(s)) sel->AfterSendFailed(error);
}

void NoteSendShort(SOCKET s) {
  if (Selection* sel = Find(s)) sel->AfterSendFailed(EAGAIN);
}

void NoteReceive(SOCKET s, int len, int flags, long result, int error) {
  if (Selection* sel = Find(s)) sel->AfterReceive(len, flags, result, error);
}

void NoteInquiry(SOCKET s, uint32_t waiting) {
  if (Selection* sel = Find(s)) sel->AfterInquiry(waiting);
}

void NoteShutdown(SOCKET s, int how) {
  if (Selection* sel = Find(s)) sel->AfterShutdown(how);
}

bool InquireAhead(SOCKET s, uint32_t* waiting) {
  Selection* sel = Find(s);
  return sel != nullptr && (sel->InquireDatagram(waiting) || sel->InquireStream(waiting));
}

Ahead ReceiveAhead(SOCKET s, char* buf, int len, int flags, InetAddress* from, long* result, int* error,
                   bool* cut) {
  Selection* sel = Find(s);
  if (sel == nullptr) return Ahead::None;
  if (sel->ReceiveDatagram(buf, len, flags, from, result, cut)) {
    sel->AfterReceive(len, flags, *result, 0);
    return Ahead::Datagram;
  }
  if (sel->ReceiveStream(buf, len, flags, result, error)) {
    sel->AfterReceive(len, flags, *result, *error);
    return Ahead::Stream;
  }
  return Ahead::None;
}

bool ConnectionHolds(SOCKET s) {
  const Selection* sel = Find(s);
  return sel != nullptr && sel->ConnectionHolds();
}

bool SelectionActive(SOCKET s) {
  const Selection* sel = Find(s);
  return sel != nullptr && sel->Active();
}

void ForgetSelection(SOCKET s) {
  Selection* sel = Find(s);
  if (sel == nullptr) return;
  Unwatch(s);
  sel->DropQueuedNotifications();
  PerThread<SelectionTable>::Find()->Erase(s);
}

}  // namespace detail

// The window must be one of the calling thread's: notifications are queued
// on this thread, where the socket is watched. Bits outside the six events
// are ignored.
int WSAAsyncSelect(SOCKET s, HWND hwnd, int32_t msg, int32_t events) {
  if (detail::Refused("WSAAsyncSelect", WSAEINVAL)) return SOCKET_ERROR;
  if (detail::BadHandle(s)) return SOCKET_ERROR;
  const int32_t mask = events & detail::kAllEvents;
  if (mask != 0 && detail::LocalWindow(hwnd) == nullptr) return detail::Fail(WSAEINVAL);
  return detail::Select(s, hwnd, msg, mask);
}

}  // namespace win
