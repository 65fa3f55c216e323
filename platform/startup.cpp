// WSAStartup and WSACleanup: one use count for the whole process, as in
// Winsock; the library keeps its own count per thread on top of it.

#include "platform/errors.h"
#include "platform/fault_hook.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace win {
namespace {

constexpr char kDescription[] = "norvane5 sockets on Linux";
constexpr char kSystemStatus[] = "Running";
// The largest UDP payload over IPv4: 65535 less the IP and UDP headers.
constexpr uint16_t kMaxUdpPayload = 65507;
constexpr rlim_t kMaxSocketsField = 32767;

// As many sockets as this process may open, within the 16-bit field.
int16_t MaxSockets() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return static_cast<int16_t>(kMaxSocketsField);
  return static_cast<int16_t>(std::min(limit.rlim_cur, kMaxSocketsField));
}

void Describe(WSADATA* data) {
  if (const WSADATA* fed = detail::FedWsaData()) {
    *data = *fed;
    return;
  }
  std::memset(data, 0, sizeof *data);
  data->wVersion = WINSOCK_VERSION_1_1;
  data->wHighVersion = WINSOCK_VERSION_1_1;
  std::memcpy(data->szDescription, kDescription, sizeof kDescription);
  std::memcpy(data->szSystemStatus, kSystemStatus, sizeof kSystemStatus);
  data->iMaxSockets = MaxSockets();
  // 65507 does not fit a signed 16-bit field: its top bit is set, and the
  // reader takes the field as unsigned.
  data->iMaxUdpDg = static_cast<int16_t>(kMaxUdpPayload);
  data->lpVendorInfo = nullptr;
}

}  // namespace

namespace detail {
std::atomic<int> winsockUses{0};
}  // namespace detail

// The error is the result; as in Winsock the last error is not the way to
// learn why a start-up failed.
int WSAStartup(uint16_t versionRequested, WSADATA* data) {
  int error = 0;
  if (detail::FaultHit("WSAStartup", &error)) return error != 0 ? error : WSASYSNOTREADY;
  if (data == nullptr) return WSAEFAULT;
  // The record is filled even for a refused version: wHighVersion tells
  // the caller what it could have asked for.
  Describe(data);
  const unsigned major = versionRequested & 0xFFu;
  const unsigned minor = versionRequested >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  detail::winsockUses.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int WSACleanup() {
  int count = detail::winsockUses.load(std::memory_order_acquire);
  do {
    if (count == 0) return detail::Fail(WSANOTINITIALISED);
  } while (!detail::winsockUses.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  return 0;
}

}  // namespace win
