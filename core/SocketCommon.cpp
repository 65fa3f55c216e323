/*
 * Wraps the platform's error and option calls for the socket objects; flags pass through the
 * integer forms, which alone test the handle.
 */
#include "core/SocketCommon.h"

#include "platform/win.h"

#include <climits>

namespace nw {

int32_t LastSockError() {
  const int code = win::WSAGetLastError();
  // A 0 no longer tells would-block from no error, so SockFailed asks the platform itself first.
  return code == win::WSAEWOULDBLOCK ? 0 : code;
}

void CountInto(int32_t& counter, int32_t amount) {
  // Summed in 64 bits, since 2147483647 + 1 would overflow before the test; the excess is dropped,
  // not carried over.
  const int64_t sum = int64_t{counter} + amount;
  counter = sum > INT32_MAX ? 0 : static_cast<int32_t>(sum);
}

bool HasSocket(int32_t handle) { return handle != 0 && handle != -1; }

void WriteOption(int32_t handle, int level, int option, int32_t value) {
  if (!HasSocket(handle)) return;
  win::setsockopt(handle, level, option, reinterpret_cast<const char*>(&value), sizeof value);
}

int32_t ReadOption(int32_t handle, int level, int option) {
  if (!HasSocket(handle)) return 0;
  // Zeroed so that an answer shorter than four bytes leaves no stray upper bytes.
  int32_t value = 0;
  int length = sizeof value;
  if (win::getsockopt(handle, level, option, reinterpret_cast<char*>(&value), &length) != 0) return 0;
  return value;
}

void WriteFlag(int32_t handle, int level, int option, Boolean value) {
  WriteOption(handle, level, option, value.IsTrue() ? 1 : 0);
}

Boolean ReadFlag(int32_t handle, int level, int option) { return Boolean(ReadOption(handle, level, option)); }

}  // namespace nw
