// Small platform steps of the socket objects and their options: the last
// error, how much waits, byte counting and 4-byte option values.
#pragma once

#include "norvane5/Boolean.h"
#include "platform/win.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace nw {

// The platform's last socket error; 0 when there is none and for
// would-block, which is never reported.
int32_t LastSockError();
// FIONREAD: the bytes waiting on a stream, the size of the next datagram;
// 0 when the platform cannot tell. Inline: every read notice asks.
inline int32_t BytesWaiting(int32_t socket) {
  uint32_t count = 0;
  if (win::ioctlsocket(socket, win::WS_FIONREAD, &count) != 0) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
}

// Adds to a byte counter, which becomes 0 instead of passing the 32-bit
// signed range.
void CountInto(int32_t& counter, int32_t amount);

// Socket options as the options objects use them. Without a socket (handle
// 0 or -1) nothing reaches the platform; a failed write is silent and a
// failed read gives 0. Every value is a 4-byte integer; a Boolean is
// written as 1 only when it is exactly True (-1), and read back as the
// platform's value (1 for on).
bool HasSocket(int32_t handle);
void WriteOption(int32_t handle, int level, int option, int32_t value);
int32_t ReadOption(int32_t handle, int level, int option);
void WriteFlag(int32_t handle, int level, int option, Boolean value);
Boolean ReadFlag(int32_t handle, int level, int option);

}  // namespace nw
