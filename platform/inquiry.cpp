#include "platform/inquiry.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <climits>

namespace win::detail {

int BytesWaiting(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0) return -1;
  if (waiting > 0) return waiting;
  // Counts without copying (MSG_TRUNC) and without taking (MSG_PEEK).
  const ssize_t seen = ::recv(fd, nullptr, INT_MAX, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  return seen > 0 ? static_cast<int>(seen) : 0;
}

}  // namespace win::detail
