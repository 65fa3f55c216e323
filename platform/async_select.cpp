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
// Datagram read-ahead. A selected datagram socket's FIONREAD is answered by
// reading: up to two waiting datagrams are taken into the selection (one
// recvmmsg where there were an ioctl, the receive and the look after it),
// the count is the first one's size, and the receives that follow are
// served from there, with their senders, before the kernel is asked again.
// Having read fewer than two, the selection knows the kernel's queue was
// empty then: a datagram that comes later brings an edge of its own, so the
// receive that empties the read-ahead does not ask the kernel whether more
// waits -- unless such an edge was gathered meanwhile, or a receive went to
// the kernel itself. Receives made from another thread do not see what was
// read ahead.
//
// Stream read-ahead. A connected stream socket's FIONREAD is answered by
// reading: the selection takes what the kernel holds into a buffer of its own
// (one recv instead of an ioctl), counts that, and the recv that follows is
// served from the buffer -- one system call per notification where there were
// two. Only when the read filled the scratch space does the count ask the
// kernel for the rest. A read error is kept for the next recv, which returns it
// as the kernel would have; so are bytes read that there is no memory to keep:
// they are counted, and the next recv fails with WSAENOBUFS. The end of the
// stream is noted as the recv that found it would. Urgent data, a receive
// shutdown, a connection not (or no longer) known to hold and MSG_OOB go
// straight to the kernel, and bytes already read ahead always come first.
// Receives made from another thread do not see the buffer, and bytes read
// ahead but not yet received go with the selection when its thread ends
// (nwTCP receives right after each count, so none are waiting then).
//
// A selection belongs to the thread that made it: its reactor watches the
// socket and its queue holds the notifications. Calls from other threads on
// that socket do not update the bookkeeping; selecting it again or closing
// it from another thread is refused (see socket_table.h).

#include "platform/async_select.h"

#include "platform/errors.h"
#include "platform/inquiry.h"
#include "platform/per_thread.h"
#include "platform/reactor.h"
#include "platform/socket_table.h"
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
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace win {
namespace detail {
namespace {

static_assert(POLLIN == EPOLLIN && POLLPRI == EPOLLPRI && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
                  POLLHUP == EPOLLHUP && POLLRDHUP == EPOLLRDHUP,
              "registration reads poll() bits as epoll bits");

constexpr int32_t kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr int32_t kPostingOrder[] = {FD_CONNECT, FD_ACCEPT, FD_WRITE, FD_OOB, FD_READ, FD_CLOSE};

// What a socket holds for its reader.
enum class Waiting {
  Data,     // bytes (or a datagram) to read
  Nothing,  // nothing now
  End,      // the peer has closed and everything before its close was read
  Unknown,  // the kernel could not be asked
};

// The current readiness, as an edge would report it.
uint32_t PollNow(SOCKET s) {
  pollfd p{s, POLLIN | POLLOUT | POLLPRI | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 ? static_cast<uint32_t>(p.revents) : 0u;
}

// Reads and clears the socket's pending error (an errno).
int TakeSocketError(SOCKET s) {
  int error = 0;
  socklen_t len = sizeof error;
  return ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 ? error : errno;
}

int TcpState(SOCKET s) {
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
  Selection(SOCKET s, bool stream) : s_(s), stream_(stream) {
    if (stream_) {
      switch (TcpState(s)) {
        case TCP_LISTEN: phase_ = Phase::Listening; break;
        case TCP_SYN_SENT: phase_ = Phase::Connecting; break;
        // Closed: never connected, or a connection that has ended (its
        // receiving half shut), which is reported like one that ends now.
        case TCP_CLOSE: phase_ = (PollNow(s) & POLLRDHUP) ? Phase::Connected : Phase::Idle; break;
        default: phase_ = Phase::Connected; break;
      }
    }
    // A connected socket (and every datagram socket) may be written to from
    // the start, which its first FD_WRITE tells.
    writeDue_ = !stream_ || phase_ == Phase::Connected;
  }

  bool Active() const { return mask_ != 0; }

  // The connection completed and nothing since has ended or shut it, as
  // far as the edges gathered so far tell.
  bool ConnectionHolds() const { return stream_ && phase_ == Phase::Connected && !hungUp_ && !shut_; }

  // A new registration replaces the old one: what the old one had queued
  // is dropped, and the socket's present state is reported to the new one
  // as Winsock does: data waiting, urgent data, a pending connection, room
  // to write on a connected socket, a connection that has ended (its
  // FD_CLOSE, again: the new holder may be an adopter that never saw it).
  // FD_CONNECT is not repeated unless its notice was among those dropped.
  void Register(HWND hwnd, int32_t msg, int32_t mask) {
    DropQueuedNotifications();
    readPosted_ = false;
    oobPosted_ = false;
    acceptPosted_ = false;
    writeDue_ = writeDue_ || !stream_ || phase_ == Phase::Connected;
    hwnd_ = hwnd;
    msg_ = msg;
    mask_ = mask;
    if (mask_ == 0) return;
    if (closeDue_) {
      closePosted_ = false;
      // Bytes that came before an abortive end stay readable.
      if (phase_ == Phase::Ended) ReadSide(Probe());
    }
    if (!IsTarget(hwnd, msg)) targets_.emplace_back(hwnd, msg);
    Evaluate(PollNow(s_) | (Ahead() > 0 || !datagrams_.empty() ? static_cast<uint32_t>(EPOLLIN) : 0u));
  }

  // FIONREAD of a connected stream by reading ahead; false when the
  // kernel is to be asked.
  bool InquireStream(uint32_t* waiting) {
    const std::size_t before = Ahead();
    if (before == 0 && (aheadError_ != 0 || !ConnectionHolds() || urgentSeen_ || readShut_)) return false;
    bool more = before > 0;
    std::size_t lost = 0;
    if (before == 0) more = Fill(&lost);
    long count = static_cast<long>(Ahead() + lost);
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
    if (datagrams_.empty()) FillDatagrams();
    *waiting = datagrams_.empty() ? 0u : static_cast<uint32_t>(datagrams_.front().bytes.size());
    AfterInquiry(*waiting);
    return true;
  }

  // A receive served from the read-ahead buffer (and the kernel for what
  // the buffer lacks); false when there is nothing ahead.
  bool ReceiveStream(char* buf, int len, int flags, long* result, int* error) {
    const std::size_t have = Ahead();
    if ((flags & WS_MSG_OOB) || (have == 0 && aheadError_ == 0)) return false;
    const bool peek = flags & WS_MSG_PEEK;
    if (have == 0) {
      *result = -1;
      *error = aheadError_;
      if (!peek) aheadError_ = 0;
      return true;
    }
    const std::size_t n = std::min(have, static_cast<std::size_t>(len));
    std::memcpy(buf, ahead_.data() + aheadBegin_, n);
    long got = static_cast<long>(n);
    if (!peek) Consume(n);
    if (n < static_cast<std::size_t>(len) && Ahead() == 0 && aheadError_ == 0) {
      const ssize_t r = ::recv(s_, buf + n, static_cast<std::size_t>(len) - n,
                               MSG_DONTWAIT | (peek ? MSG_PEEK : 0) | (flags & WS_MSG_DONTROUTE ? MSG_DONTROUTE : 0));
      if (r > 0) {
        got += r;
      } else if (r < 0 && errno != EAGAIN && !peek) {
        KeepError(errno);  // the bytes come first, the error with the next receive
      }
    }
    *result = got;
    *error = 0;
    return true;
  }

  // A receive served from the datagrams read ahead: true with the bytes
  // copied (at most len), the sender and whether the datagram was longer
  // than len; false when nothing was read ahead.
  bool ReceiveDatagram(char* buf, int len, int flags, sockaddr_in* from, long* result, bool* cut) {
    if (stream_ || datagrams_.empty() || (flags & WS_MSG_OOB)) return false;
    const Datagram& d = datagrams_.front();
    const std::size_t n = std::min(d.bytes.size(), static_cast<std::size_t>(len));
    if (n > 0) std::memcpy(buf, d.bytes.data(), n);
    if (from != nullptr) *from = d.from;
    *result = static_cast<long>(n);
    *cut = d.cut || d.bytes.size() > static_cast<std::size_t>(len);
    if (!(flags & WS_MSG_PEEK)) datagrams_.pop_front();
    servedAhead_ = true;
    return true;
  }

  void DropQueuedNotifications() {
    if (targets_.empty()) return;
    DropQueued([this](HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam) {
      if (wParam != s_ || !IsTarget(hwnd, msg)) return false;
      OweAgain(lParam & 0xFFFF);
      return true;
    });
  }

  void OnReady(uint32_t events) override { Evaluate(events); }

  void AfterConnect(int result, int error) {
    if (!stream_ || (result != 0 && error != EINPROGRESS)) return;
    // A socket whose earlier connect failed may try again: the new
    // connection gets its own FD_CONNECT and FD_CLOSE.
    phase_ = Phase::Connecting;
    connectDue_ = connectPosted_ = closeDue_ = closePosted_ = peerClosed_ = hungUp_ = false;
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
      writeDue_ = true;
    } else {
      hungUp_ = true;
      if (LosesConnection(error)) lostError_ = WsaFromErrno(error);
    }
  }

  void AfterReceive(int len, int flags, long result, int error) {
    readPosted_ = false;
    oobPosted_ = false;
    const long counted = counted_;
    counted_ = -1;
    if (stream_ && phase_ != Phase::Connected) return;
    Waiting w;
    if (!stream_) {
      // A receive from the kernel itself leaves the read-ahead's view of
      // the queue behind.
      if (!std::exchange(servedAhead_, false)) drained_ = false;
      w = !datagrams_.empty() ? Waiting::Data : drained_ ? Waiting::Nothing : Probe();
    } else if (result < 0) {
      if (error != EAGAIN) hungUp_ = true;
      if (LosesConnection(error)) lostError_ = WsaFromErrno(error);
      w = error == EAGAIN ? Waiting::Nothing : Waiting::Unknown;
    } else if ((flags & WS_MSG_PEEK) && result > 0) {
      w = Waiting::Data;
    } else if (result == 0 && len > 0 && !readShut_) {
      peerClosed_ = true;
      w = Waiting::End;
    } else if (urgentSeen_ || (flags & (WS_MSG_OOB | WS_MSG_PEEK)) || result == 0) {
      // A read stops at the urgent mark, so its length proves nothing.
      w = Probe();
    } else if (result < len || result == counted) {
      w = peerClosed_ ? Waiting::End : Waiting::Nothing;
    } else {
      w = Probe();
    }
    ReadSide(w);
    OfferOnce();
    Flush();
  }

  // A FIONREAD that finds nothing re-enables FD_READ as a recv would: a
  // reader told of data that is gone reads nothing, and must not be left
  // without a later FD_READ.
  void AfterInquiry(uint32_t waiting) {
    counted_ = waiting;
    if (waiting != 0) return;
    readPosted_ = false;
    if (stream_ && phase_ == Phase::Connected && peerClosed_) ReadSide(Waiting::End);
    OfferOnce();
    Flush();
  }

  void AfterShutdown(int how) {
    shut_ = true;
    if (how == WS_SD_RECEIVE || how == WS_SD_BOTH) readShut_ = true;
  }

 private:
  enum class Phase {
    Idle,        // neither connecting nor listening: nothing to report
    Connecting,  // FD_CONNECT comes when the kernel says it is done
    Connected,
    Listening,
    Ended,       // the connection failed or broke: only what is still due
  };

  std::size_t Ahead() const { return aheadEnd_ - aheadBegin_; }

  // Reads what the kernel holds into the buffer; true when the read filled
  // the scratch space, so that more may be waiting. Bytes read that the
  // buffer has no memory for are gone from the kernel: they are counted in
  // *lost still, so that the receive that follows is made, and that receive
  // fails with WSAENOBUFS in their place rather than the stream going on
  // with a gap nobody was told of.
  bool Fill(std::size_t* lost) {
    static thread_local char scratch[kAheadSpace];
    const ssize_t r = ::recv(s_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (r > 0) {
      try {
        ahead_.assign(scratch, scratch + r);
      } catch (const std::bad_alloc&) {
        KeepError(ENOBUFS);
        *lost = static_cast<std::size_t>(r);
        return false;
      }
      aheadBegin_ = 0;
      aheadEnd_ = static_cast<std::size_t>(r);
      return static_cast<std::size_t>(r) == sizeof scratch;
    }
    if (r == 0) {
      peerClosed_ = true;  // as the recv that would have found the end notes it
    } else if (errno != EAGAIN) {
      KeepError(errno);
    }
    return false;
  }

  void Consume(std::size_t n) {
    aheadBegin_ += n;
    if (aheadBegin_ < aheadEnd_) return;
    aheadBegin_ = aheadEnd_ = 0;
    // Small messages keep their space; a bulk read's goes with it.
    if (ahead_.capacity() > kKeptSpace) std::vector<char>().swap(ahead_);
  }

  void KeepError(int error) {
    aheadError_ = error;
    hungUp_ = true;
    if (LosesConnection(error)) lostError_ = WsaFromErrno(error);
  }

  bool IsTarget(HWND hwnd, int32_t msg) const {
    for (const auto& t : targets_) {
      if (t.first == hwnd && t.second == msg) return true;
    }
    return false;
  }

  // A once-only notice was dropped unseen: it is owed again. (The others
  // are worked out anew from the socket's state by every registration.)
  void OweAgain(int32_t event) {
    if (event == FD_CONNECT) connectPosted_ = false;
    if (event == FD_CLOSE) closePosted_ = false;
  }

  void Evaluate(uint32_t events) {
    if (!stream_)
      DatagramEvents(events);
    else if (phase_ == Phase::Listening)
      ListenerEvents(events);
    else if (phase_ == Phase::Connecting)
      ConnectingEvents(events);
    else if (phase_ == Phase::Connected)
      ConnectionEvents(events, 0);
    OfferOnce();
    Flush();
  }

  void DatagramEvents(uint32_t events) {
    // A datagram socket's pending error (an ICMP report about an earlier
    // datagram) is dropped: left in place it would be returned by the next
    // receive instead of the data.
    if (events & EPOLLERR) TakeSocketError(s_);
    if (events & EPOLLIN) drained_ = false;  // something came after the last read-ahead
    if ((events & EPOLLIN) && !readPosted_ && Offer(FD_READ)) readPosted_ = true;
    if ((events & EPOLLOUT) && writeDue_ && Offer(FD_WRITE)) writeDue_ = false;
  }

  void ListenerEvents(uint32_t events) {
    if ((events & EPOLLIN) && !acceptPosted_ && Offer(FD_ACCEPT)) acceptPosted_ = true;
  }

  void ConnectingEvents(uint32_t events) {
    if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
    const int error = TakeSocketError(s_);
    connectDue_ = true;
    // A reset after the handshake still means the connect succeeded; every
    // other error means it never did, and FD_CONNECT carries it alone.
    if (error != 0 && error != ECONNRESET) {
      connectError_ = WsaFromErrno(error);
      phase_ = Phase::Ended;
      return;
    }
    connectError_ = 0;
    phase_ = Phase::Connected;
    writeDue_ = true;
    ConnectionEvents(events, error);
  }

  // `error` is the socket's pending error when the caller has already taken it.
  void ConnectionEvents(uint32_t events, int error) {
    if (events & (EPOLLERR | EPOLLHUP)) hungUp_ = true;
    if ((events & EPOLLERR) && error == 0) error = TakeSocketError(s_);
    int fatal = error != 0 ? WsaFromErrno(error) : 0;
    // A hang-up whose error a failed recv or send already took.
    if (fatal == 0 && (events & EPOLLHUP)) fatal = lostError_;
    if ((events & EPOLLOUT) && writeDue_ && fatal == 0 && Offer(FD_WRITE)) writeDue_ = false;
    if (events & EPOLLPRI) {
      urgentSeen_ = true;
      if (!oobPosted_ && Offer(FD_OOB)) oobPosted_ = true;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
      counted_ = -1;
      if ((events & (EPOLLRDHUP | EPOLLHUP)) && PeerHasClosed()) peerClosed_ = true;
      ReadSide(Look(events));
    }
    if (fatal != 0) {
      closeDue_ = true;
      closeError_ = fatal;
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
    if (readPosted_ || closeDue_) return Waiting::Unknown;  // nothing to learn
    if (!peerClosed_) return (events & EPOLLIN) ? Waiting::Data : Waiting::Nothing;
    return Probe();  // the input bit is set for the close alone too
  }

  Waiting Probe() {
    if (stream_) {
      if (Ahead() > 0 && !readShut_) return Waiting::Data;
      const int waiting = BytesWaiting(s_);
      if (waiting < 0) return Waiting::Unknown;
      if (waiting > 0 && !readShut_) return Waiting::Data;
      return peerClosed_ ? Waiting::End : Waiting::Nothing;
    }
    if (!datagrams_.empty()) return Waiting::Data;
    // A pending error is returned (and cleared) before the data; look again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::recv(s_, nullptr, 0, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0) return Waiting::Data;
      if (errno == EAGAIN) return Waiting::Nothing;
    }
    return Waiting::Unknown;
  }

  void ReadSide(Waiting w) {
    if (w == Waiting::Data && !readShut_ && !readPosted_ && Offer(FD_READ)) readPosted_ = true;
    if (w == Waiting::End) closeDue_ = true;
  }

  void OfferOnce() {
    if (connectDue_ && !connectPosted_ && Offer(FD_CONNECT)) connectPosted_ = true;
    if (closeDue_ && !closePosted_ && Offer(FD_CLOSE)) closePosted_ = true;
  }

  bool Offer(int32_t event) {
    if (!(mask_ & event)) return false;
    found_ |= event;
    return true;
  }

  void Flush() {
    if (found_ == 0) return;
    for (const int32_t event : kPostingOrder) {
      if (!(found_ & event)) continue;
      const int error = event == FD_CONNECT ? connectError_ : event == FD_CLOSE ? closeError_ : 0;
      PostLocal(hwnd_, msg_, s_, WSAMAKESELECTREPLY(event, error));
    }
    found_ = 0;
  }

  const SOCKET s_;
  const bool stream_;
  HWND hwnd_ = 0;
  int32_t msg_ = 0;
  int32_t mask_ = 0;
  // Every (window, message) this socket has been registered with: its
  // queued notifications are dropped from all of them when it is
  // registered anew or closed.
  std::vector<std::pair<HWND, int32_t>> targets_;
  Phase phase_ = Phase::Idle;

  // FD_READ is outstanding: posted, and no recv/recvfrom has run since.
  // While it is, no other FD_READ is posted, however much arrives; the next
  // receive clears it and posts again at once if data is left.
  bool readPosted_ = false;
  // FD_OOB likewise, until the next receive.
  bool oobPosted_ = false;
  // FD_ACCEPT likewise, until the next accept (which posts again at once
  // when more connections are pending).
  bool acceptPosted_ = false;
  // FD_WRITE is due at the next moment the socket is writable: set when a
  // connect completes (a connected socket starts with it) and when a send
  // would block; cleared when FD_WRITE is posted. Room coming back after a
  // would-block send is an edge, so no send has to ask for it.
  bool writeDue_ = false;
  // FD_CONNECT and FD_CLOSE are posted once each, with these errors; a due
  // one waits for a registration that asks for it.
  bool connectDue_ = false;
  bool connectPosted_ = false;
  int connectError_ = 0;
  bool closeDue_ = false;
  bool closePosted_ = false;
  int closeError_ = 0;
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
  // The error of a recv or send that found the connection gone, for the
  // hang-up that follows (the kernel hands such an error out once).
  int lostError_ = 0;
  // What the last FIONREAD counted, while no edge and no receive has come
  // after it; -1 otherwise.
  long counted_ = -1;
  // The events the current evaluation found, posted together by Flush.
  int32_t found_ = 0;
  // Bytes read ahead, from aheadBegin_ to aheadEnd_, and the error a read
  // ahead met (an errno), for the next receive.
  static constexpr std::size_t kAheadSpace = 64 * 1024;
  std::vector<char> ahead_;
  std::size_t aheadBegin_ = 0;
  std::size_t aheadEnd_ = 0;
  int aheadError_ = 0;

  // Datagrams read ahead, oldest first, in two slots that keep their
  // storage from one datagram to the next.
  struct Datagram {
    std::vector<char> bytes;
    sockaddr_in from{};
    bool cut = false;  // longer than the read-ahead's space (never for IPv4's largest)
  };
  static constexpr std::size_t kDatagramSpace = 65536;
  static constexpr std::size_t kKeptSpace = 4096;
  class Datagrams {
   public:
    bool empty() const { return count_ == 0; }
    const Datagram& front() const { return slots_[first_]; }
    void pop_front() {
      // Small datagrams keep their space; a large one's goes with it.
      std::vector<char>& bytes = slots_[first_].bytes;
      if (bytes.capacity() > kKeptSpace) std::vector<char>().swap(bytes);
      first_ ^= 1;
      --count_;
    }
    // Room for one more at the back (there are never more than two).
    Datagram& push_back() { return slots_[(first_ + count_++) & 1]; }

   private:
    Datagram slots_[2];
    int first_ = 0;
    int count_ = 0;
  };
  Datagrams datagrams_;
  // The last read-ahead emptied the kernel's queue, and no edge has been
  // gathered and no receive has gone to the kernel since.
  bool drained_ = false;
  // The receive being noted was served from datagrams_.
  bool servedAhead_ = false;

  void FillDatagrams() {
    static thread_local char space[2][kDatagramSpace];
    mmsghdr messages[2] = {};
    iovec parts[2];
    sockaddr_in senders[2] = {};
    for (int i = 0; i < 2; ++i) {
      parts[i] = {space[i], kDatagramSpace};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    int n = ::recvmmsg(s_, messages, 2, MSG_DONTWAIT, nullptr);
    // A pending error (an ICMP report about an earlier datagram) is
    // returned, and cleared, before the data: read again.
    if (n < 0 && errno != EAGAIN) n = ::recvmmsg(s_, messages, 2, MSG_DONTWAIT, nullptr);
    drained_ = n >= 0 && n < 2;
    for (int i = 0; i < n; ++i) {
      const auto length = std::min<std::size_t>(messages[i].msg_len, kDatagramSpace);
      Datagram& d = datagrams_.push_back();
      d.from = senders[i];
      d.cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
      try {
        d.bytes.assign(space[i], space[i] + length);
      } catch (const std::bad_alloc&) {
        // Taken from the kernel already and not to be kept: it stays in
        // line as a datagram cut to nothing, whose receive fails
        // (WSAEMSGSIZE), rather than vanishing or throwing out of the call.
        d.bytes.clear();
        d.cut = true;
      }
    }
  }
};

// The calling thread's selections, indexed by socket.
class SelectionTable {
 public:
  SelectionTable() = default;
  SelectionTable(const SelectionTable&) = delete;
  SelectionTable& operator=(const SelectionTable&) = delete;

  // Thread exit: the sockets stay open, and another thread may now select
  // or close them.
  ~SelectionTable() {
    for (size_t s = 0; s < slots_.size(); ++s) {
      if (!slots_[s]) continue;
      Unwatch(static_cast<int>(s));
      DisownSelection(static_cast<SOCKET>(s));
    }
  }

  Selection* Find(SOCKET s) const {
    const auto i = static_cast<size_t>(s);
    return s >= 0 && i < slots_.size() ? slots_[i].get() : nullptr;
  }

  Selection& Make(SOCKET s, bool stream) {
    const auto i = static_cast<size_t>(s);
    if (i >= slots_.size()) slots_.resize(i + 1);
    slots_[i] = std::make_unique<Selection>(s, stream);
    return *slots_[i];
  }

  void Erase(SOCKET s) {
    if (Find(s) != nullptr) slots_[static_cast<size_t>(s)].reset();
  }

 private:
  std::vector<std::unique_ptr<Selection>> slots_;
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
  acceptPosted_ = false;
  // An accepted socket whose registration cannot be made is left without
  // one (the accept itself succeeded); its adopter's own registration then
  // reports the failure.
  if (accepted != INVALID_SOCKET) {
    const int lastError = WSAGetLastError();
    if (Select(accepted, hwnd_, msg_, mask_) != 0) WSASetLastError(lastError);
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

bool InquireDatagram(SOCKET s, uint32_t* waiting) {
  Selection* sel = Find(s);
  return sel != nullptr && sel->InquireDatagram(waiting);
}

bool ReceiveDatagram(SOCKET s, char* buf, int len, int flags, sockaddr_in* from, long* result, bool* cut) {
  Selection* sel = Find(s);
  return sel != nullptr && sel->ReceiveDatagram(buf, len, flags, from, result, cut);
}

bool InquireStream(SOCKET s, uint32_t* waiting) {
  Selection* sel = Find(s);
  return sel != nullptr && sel->InquireStream(waiting);
}

bool ReceiveStream(SOCKET s, char* buf, int len, int flags, long* result, int* error) {
  Selection* sel = Find(s);
  return sel != nullptr && sel->ReceiveStream(buf, len, flags, result, error);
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
