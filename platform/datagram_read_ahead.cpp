#include "platform/datagram_read_ahead.h"

#include "platform/lent_space.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace win::detail {
namespace {

constexpr std::size_t kDatagramSpace = 65536;
// Small datagrams keep their space; a large one's goes with it.
constexpr std::size_t kKeptSpace = 4096;

// The thread's datagram space and the headers of its reads. The parts and
// their places never change, so a read sets only where its two senders go.
struct Space {
  char bytes[2][kDatagramSpace];
  iovec parts[2];
  mmsghdr messages[2];
};
thread_local Space space;
thread_local LentSpace spaceLent;

mmsghdr* Headers() {
  if (space.messages[0].msg_hdr.msg_iov == nullptr) {
    for (int i = 0; i < 2; ++i) {
      space.parts[i] = {space.bytes[i], kDatagramSpace};
      space.messages[i].msg_hdr.msg_iov = &space.parts[i];
      space.messages[i].msg_hdr.msg_iovlen = 1;
    }
  }
  return space.messages;
}

}  // namespace

// Read-aheads live and die on their selection's thread.
DatagramReadAhead::~DatagramReadAhead() { spaceLent.Leave(this); }

void DatagramReadAhead::Keep(Datagram& d, const char* data, std::size_t size) {
  d.inSpace = false;
  try {
    d.bytes.assign(data, data + size);
    d.data = d.bytes.data();
    d.size = size;
  } catch (const std::bad_alloc&) {
    // Taken from the kernel already and not to be kept: it stays in
    // line as a datagram cut to nothing, whose receive fails
    // (WSAEMSGSIZE), rather than vanishing or throwing out of the call.
    d.bytes.clear();
    d.data = nullptr;
    d.size = 0;
    d.cut = true;
  }
}

void DatagramReadAhead::MoveOut() {
  for (unsigned i = 0; i < count_; ++i) {
    Datagram& d = slots_[(first_ + i) & 1];
    if (d.inSpace) Keep(d, d.data, d.size);
  }
}

bool DatagramReadAhead::Fill(SOCKET s) {
  if (!slots_) {
    slots_.reset(new (std::nothrow) Datagram[2]);
    if (!slots_) return false;
  }
  // This read-ahead is empty: a holder of the space is another one.
  spaceLent.Vacate();
  // The senders go straight into the slots the datagrams will take (the
  // read-ahead is empty, so they are first_ and the other one).
  Datagram* const into[2] = {&slots_[first_], &slots_[first_ ^ 1]};
  mmsghdr* const messages = Headers();
  for (int i = 0; i < 2; ++i) {
    messages[i].msg_hdr.msg_name = &into[i]->from;
    messages[i].msg_hdr.msg_namelen = sizeof into[i]->from;
  }
  int n = ::recvmmsg(s, messages, 2, MSG_DONTWAIT, nullptr);
  // A pending error (an ICMP report about an earlier datagram) is
  // returned, and cleared, before the data: read again.
  if (n < 0 && errno != EAGAIN) n = ::recvmmsg(s, messages, 2, MSG_DONTWAIT, nullptr);
  drained_ = n >= 0 && n < 2;
  for (int i = 0; i < n; ++i) {
    const auto length = std::min<std::size_t>(messages[i].msg_len, kDatagramSpace);
    Datagram& d = PushBack();
    d.cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    if (length <= kKeptSpace) {
      d.data = space.bytes[i];
      d.size = length;
      d.inSpace = true;
      spaceLent.Keep(this);
    } else {
      Keep(d, space.bytes[i], length);
    }
  }
  return true;
}

void DatagramReadAhead::PopFront() {
  std::vector<char>& bytes = slots_[first_].bytes;
  if (bytes.capacity() > kKeptSpace) std::vector<char>().swap(bytes);
  first_ ^= 1;
  --count_;
  if (count_ == 0) spaceLent.Leave(this);
}

}  // namespace win::detail
