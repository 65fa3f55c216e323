// What a receive on a socket would get now. Only platform files include
// this.
#pragma once

namespace win::detail {

// The bytes waiting on a stream socket, or the size of the next datagram;
// -1 with errno set when the descriptor cannot tell.
//
// Linux's own count stops at an urgent byte that is not inline: at the mark
// it reads 0, though a receive steps over the byte and gets the data behind
// it. A look that takes nothing counts that data too, so no caller strands
// it (or takes a close for the end of the stream while it still waits).
int BytesWaiting(int fd);

}  // namespace win::detail
