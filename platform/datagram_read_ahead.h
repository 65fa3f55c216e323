// The read-ahead of one selected datagram socket. Its FIONREAD is answered
// by reading: up to two waiting datagrams are taken in (one recvmmsg where
// there were an ioctl, the receive and the look after it), the count is the
// first one's size, and the receives that follow are served from here, with
// their senders, before the kernel is asked again.
//
// Having read fewer than two, the read-ahead knows the kernel's queue was
// empty then: a datagram that comes later brings an edge of its own, so the
// receive that empties the read-ahead need not ask the kernel whether more
// waits -- unless such an edge was gathered meanwhile, or a receive went to
// the kernel itself.
//
// The datagrams are read into the thread's datagram space. Small ones (4 KB
// at most) are served from there while no other datagram read-ahead of the
// thread reads; only then do they move into their slots' own arrays. When
// there is no memory for that, such a datagram stays in line cut to
// nothing, as one read ahead without memory to keep it does. Larger ones
// go into their slots' arrays at once. Only platform files include this.
#pragma once

#include "platform/inet_address.h"
#include "platform/win.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace win::detail {

class DatagramReadAhead {
 public:
  DatagramReadAhead() = default;
  ~DatagramReadAhead();
  DatagramReadAhead(const DatagramReadAhead&) = delete;
  DatagramReadAhead& operator=(const DatagramReadAhead&) = delete;

  bool Empty() const { return count_ == 0; }
  // The size of the oldest datagram read ahead; 0 when there is none.
  std::size_t NextSize() const { return Empty() ? 0 : slots_[first_].size; }

  // Reads up to two waiting datagrams, into an empty read-ahead; false,
  // with nothing read, when the read-ahead's slots cannot be had.
  bool Fill(SOCKET s);

  // A receive served from the oldest datagram: true with *result (the
  // bytes copied, at most len), the sender in *from when it is given, and
  // *cut when the datagram was longer than len; false when nothing is ahead.
  bool Receive(char* buf, int len, int flags, InetAddress* from, long* result, bool* cut) {
    if (Empty()) return false;
    const Datagram& d = slots_[first_];
    const std::size_t n = std::min(d.size, static_cast<std::size_t>(len));
    if (n > 0) std::memcpy(buf, d.data, n);
    if (from != nullptr) *from = d.from;
    *result = static_cast<long>(n);
    *cut = d.cut || d.size > static_cast<std::size_t>(len);
    if (!(flags & WS_MSG_PEEK)) PopFront();
    served_ = true;
    return true;
  }

  // An input edge was gathered: something came after the last read.
  void EdgeGathered() { drained_ = false; }
  // After a receive, served here or by the kernel: true when the kernel's
  // queue is known to be empty. A receive from the kernel itself leaves
  // the read-ahead's view of the queue behind.
  bool KernelDrainedAfterReceive() {
    if (!served_) drained_ = false;
    served_ = false;
    return drained_;
  }

 private:
  struct Datagram {
    const char* data = nullptr;  // in the thread's datagram space, or bytes' own
    std::size_t size = 0;
    bool inSpace = false;  // data is in the thread's datagram space
    std::vector<char> bytes;
    InetAddress from{};
    bool cut = false;  // longer than the read-ahead's space (never for the largest UDP datagram)
  };
  void PopFront();
  // Moves the datagrams out of the thread's datagram space, which another
  // read-ahead is about to fill (LentSpace).
  friend class LentSpace;
  void MoveOut();
  // Keeps a datagram in its slot's own array.
  static void Keep(Datagram& d, const char* data, std::size_t size);
  // Room for one more at the back (there are never more than two).
  Datagram& PushBack() { return slots_[(first_ + count_++) & 1]; }

  // Oldest first, in two slots that keep their storage from one datagram
  // to the next; made at the first read, so that a stream socket's
  // selection, which never reads here, does not carry them.
  std::unique_ptr<Datagram[]> slots_;
  unsigned first_ = 0;
  unsigned count_ = 0;
  // The last read emptied the kernel's queue, and no edge has been
  // gathered and no receive has gone to the kernel since.
  bool drained_ = false;
  // The last receive was served from here.
  bool served_ = false;
};

}  // namespace win::detail
