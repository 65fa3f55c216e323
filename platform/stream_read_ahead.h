// The read-ahead of one selected stream socket. A FIONREAD of a connected
// stream is answered by reading: what the kernel holds is read ahead (one
// recv instead of an ioctl) and counted, and the recv that follows is
// served from what was read -- one system call per
// notification where there were two. A read error is kept for the next
// receive, which returns it as the kernel would have; so are bytes read that
// there is no memory to keep: they are counted, and the next receive fails
// with WSAENOBUFS, rather than the stream going on with a gap nobody was
// told of. Bytes read ahead always come before the kernel's.
//
// The read puts the bytes in the thread's scratch space. A small read
// (4 KB at most) is served from there while no other read-ahead of the
// thread needs the space: a reader that receives right after its count
// (nwTCP does) has its bytes copied once, out of memory that stays in
// cache, and its read-ahead keeps no buffer of its own. Only when another
// read-ahead reads first do the bytes move into a buffer of their own;
// when there is no memory for that, they are lost as above, and the next
// receive fails. A larger read goes into the read-ahead's buffer at once.
//
// A stream that comes in large pieces (a read ahead of 16 KB or more) is
// counted by the kernel instead, and left there: the receive that follows
// then reads all that was counted straight into the reader's own array,
// where a read ahead would copy each byte a second time. It is read ahead
// again once less than that is waiting. Only platform files include this.
#pragma once

#include "platform/win.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace win::detail {

class StreamReadAhead {
 public:
  StreamReadAhead() = default;
  ~StreamReadAhead();
  StreamReadAhead(const StreamReadAhead&) = delete;
  StreamReadAhead& operator=(const StreamReadAhead&) = delete;

  // The bytes read ahead and not yet received.
  std::size_t Size() const { return end_ - begin_; }
  // A read ahead met an error that the next receive returns.
  bool Failed() const { return error_ != 0; }

  struct Filled {
    bool full = false;      // the read filled the scratch space: more may be waiting
    bool end = false;       // it found the end of the stream
    int error = 0;          // the error it met and kept (an errno), or 0
    std::size_t lost = 0;   // bytes read that there was no memory for
    std::size_t left = 0;   // bytes counted and left in the kernel, nothing read
  };
  // Reads what the kernel holds, into an empty buffer; or, while a stream
  // comes in large pieces, counts it (`left`) and reads nothing.
  Filled Fill(SOCKET s);

  // A receive served from the buffer (and the kernel for what the buffer
  // lacks, when the buffer empties): true with *result (bytes, or -1 and
  // *error an errno), and *met the errno that reading the kernel met and
  // kept for the next receive (else 0); false when nothing is ahead or
  // flags ask for urgent data.
  // Inline up to the receive of a count's bytes, the one made per message.
  bool Receive(SOCKET s, char* buf, int len, int flags, long* result, int* error, int* met) {
    const std::size_t have = Size();
    if (have == 0 || (flags & (WS_MSG_OOB | WS_MSG_PEEK)) || have < static_cast<std::size_t>(len))
      return ReceiveRest(s, buf, len, flags, result, error, met);
    const auto n = static_cast<std::size_t>(len);
    std::memcpy(buf, Data() + begin_, n);
    Consume(n);
    *result = len;
    *error = 0;
    *met = 0;
    return true;
  }

 private:
  // Receive's other cases: nothing ahead, urgent data, a peek, or fewer
  // bytes ahead than asked for.
  bool ReceiveRest(SOCKET s, char* buf, int len, int flags, long* result, int* error, int* met);
  void Consume(std::size_t n);
  // Moves the bytes out of the thread's scratch space, which another
  // read-ahead is about to fill (LentSpace).
  friend class LentSpace;
  void MoveOut();
  const char* Data() const;

  // Bytes read ahead, from begin_ to end_ of the scratch space or of
  // bytes_, and the error a read ahead met (an errno), for the next receive.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int error_ = 0;
  // The bytes are in the thread's scratch space, not in bytes_.
  bool inScratch_ = false;
  // The last read ahead took a large piece, and the kernel has since
  // counted at least as much each time.
  bool streaming_ = false;
  // Last: used only for bytes moved out of the scratch space.
  std::vector<char> bytes_;
};

}  // namespace win::detail
