#include "platform/stream_read_ahead.h"

#include "platform/inquiry.h"
#include "platform/lent_space.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace win::detail {
namespace {

constexpr std::size_t kScratchSpace = 64 * 1024;
// Small messages keep their space; a bulk read's goes with it.
constexpr std::size_t kKeptSpace = 4096;
// From this much on, bytes are counted and left for the receive to read
// (one system call more) rather than read ahead and copied twice.
constexpr std::size_t kCountedRun = 16 * 1024;

thread_local char scratch[kScratchSpace];
thread_local LentSpace scratchLent;

}  // namespace

// Read-aheads live and die on their selection's thread.
StreamReadAhead::~StreamReadAhead() { scratchLent.Leave(this); }

const char* StreamReadAhead::Data() const { return inScratch_ ? scratch : bytes_.data(); }

void StreamReadAhead::MoveOut() {
  inScratch_ = false;
  try {
    bytes_.assign(scratch + begin_, scratch + end_);
    end_ -= begin_;
    begin_ = 0;
  } catch (const std::bad_alloc&) {
    // Counted already: the receive that follows is made, and failed in
    // their place.
    error_ = ENOBUFS;
    begin_ = end_ = 0;
  }
}

StreamReadAhead::Filled StreamReadAhead::Fill(SOCKET s) {
  Filled filled;
  if (streaming_) {
    // Less (or no answer) ends the stream's run: that much is cheaper
    // read ahead than counted and read.
    const int waiting = BytesWaiting(s);
    if (waiting >= static_cast<int>(kCountedRun)) {
      filled.left = static_cast<std::size_t>(waiting);
      return filled;
    }
    streaming_ = false;
  }
  // This read-ahead is empty: a holder of the space is another one.
  scratchLent.Vacate();
  const ssize_t r = ::recv(s, scratch, sizeof scratch, MSG_DONTWAIT);
  if (r > 0) {
    if (static_cast<std::size_t>(r) <= kKeptSpace) {
      scratchLent.Keep(this);
      inScratch_ = true;
    } else {
      try {
        bytes_.assign(scratch, scratch + r);
      } catch (const std::bad_alloc&) {
        // Gone from the kernel already: counted still, so that the receive
        // that follows is made, and failed in their place.
        error_ = filled.error = ENOBUFS;
        filled.lost = static_cast<std::size_t>(r);
        return filled;
      }
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(r);
    filled.full = end_ == sizeof scratch;
    streaming_ = end_ >= kCountedRun;
  } else if (r == 0) {
    filled.end = true;
  } else if (errno != EAGAIN) {
    error_ = filled.error = errno;
  }
  return filled;
}

bool StreamReadAhead::ReceiveRest(SOCKET s, char* buf, int len, int flags, long* result, int* error, int* met) {
  const std::size_t have = Size();
  *met = 0;
  if ((flags & WS_MSG_OOB) || (have == 0 && error_ == 0)) return false;
  const bool peek = flags & WS_MSG_PEEK;
  if (have == 0) {
    *result = -1;
    *error = error_;
    if (!peek) error_ = 0;
    return true;
  }
  const std::size_t n = std::min(have, static_cast<std::size_t>(len));
  std::memcpy(buf, Data() + begin_, n);
  long got = static_cast<long>(n);
  if (!peek) Consume(n);
  if (n < static_cast<std::size_t>(len) && Size() == 0 && error_ == 0) {
    const ssize_t r = ::recv(s, buf + n, static_cast<std::size_t>(len) - n,
                             MSG_DONTWAIT | (peek ? MSG_PEEK : 0) | (flags & WS_MSG_DONTROUTE ? MSG_DONTROUTE : 0));
    if (r > 0) {
      got += r;
    } else if (r < 0 && errno != EAGAIN && !peek) {
      error_ = *met = errno;  // the bytes come first, the error with the next receive
    }
  }
  *result = got;
  *error = 0;
  return true;
}

void StreamReadAhead::Consume(std::size_t n) {
  begin_ += n;
  if (begin_ < end_) return;
  begin_ = end_ = 0;
  if (inScratch_) {
    inScratch_ = false;
    scratchLent.Leave(this);
  } else if (bytes_.capacity() > kKeptSpace) {
    std::vector<char>().swap(bytes_);
  }
}

}  // namespace win::detail
