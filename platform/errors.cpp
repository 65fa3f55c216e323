// The one table from Linux error codes to Winsock numbers, and the calling
// thread's last error.

#include "platform/errors.h"

#include "platform/fault_hook.h"

#include <netdb.h>

#include <cerrno>

namespace win {
namespace detail {
namespace {

enum class Source { Errno, Resolver, AddrInfo };

struct Mapping {
  Source source;
  int code;
  int wsa;
};

// EAGAIN is also EWOULDBLOCK on Linux. EINPROGRESS comes only from a
// non-blocking connect, which Winsock reports as would-block.
constexpr Mapping kMappings[] = {
    {Source::Errno, EINTR, WSAEINTR},
    {Source::Errno, EBADF, WSAENOTSOCK},
    {Source::Errno, ENOTSOCK, WSAENOTSOCK},
    {Source::Errno, EACCES, WSAEACCES},
    {Source::Errno, EPERM, WSAEACCES},
    {Source::Errno, EFAULT, WSAEFAULT},
    {Source::Errno, EINVAL, WSAEINVAL},
    {Source::Errno, EMFILE, WSAEMFILE},
    {Source::Errno, ENFILE, WSAEMFILE},
    {Source::Errno, EAGAIN, WSAEWOULDBLOCK},
    {Source::Errno, EINPROGRESS, WSAEWOULDBLOCK},
    {Source::Errno, EALREADY, WSAEALREADY},
    {Source::Errno, EDESTADDRREQ, WSAEDESTADDRREQ},
    {Source::Errno, EMSGSIZE, WSAEMSGSIZE},
    {Source::Errno, EPROTOTYPE, WSAEPROTOTYPE},
    {Source::Errno, ENOPROTOOPT, WSAENOPROTOOPT},
    {Source::Errno, EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {Source::Errno, ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {Source::Errno, EOPNOTSUPP, WSAEOPNOTSUPP},
    {Source::Errno, EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {Source::Errno, EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {Source::Errno, EADDRINUSE, WSAEADDRINUSE},
    {Source::Errno, EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {Source::Errno, ENETDOWN, WSAENETDOWN},
    {Source::Errno, ENETUNREACH, WSAENETUNREACH},
    {Source::Errno, ENETRESET, WSAENETRESET},
    {Source::Errno, ECONNABORTED, WSAECONNABORTED},
    {Source::Errno, ECONNRESET, WSAECONNRESET},
    {Source::Errno, ENOBUFS, WSAENOBUFS},
    {Source::Errno, ENOMEM, WSAENOBUFS},
    {Source::Errno, EISCONN, WSAEISCONN},
    {Source::Errno, ENOTCONN, WSAENOTCONN},
    {Source::Errno, EPIPE, WSAESHUTDOWN},
    {Source::Errno, ESHUTDOWN, WSAESHUTDOWN},
    {Source::Errno, ETOOMANYREFS, WSAETOOMANYREFS},
    {Source::Errno, ETIMEDOUT, WSAETIMEDOUT},
    {Source::Errno, ECONNREFUSED, WSAECONNREFUSED},
    {Source::Errno, ELOOP, WSAELOOP},
    {Source::Errno, ENAMETOOLONG, WSAENAMETOOLONG},
    {Source::Errno, EHOSTDOWN, WSAEHOSTDOWN},
    {Source::Errno, EHOSTUNREACH, WSAEHOSTUNREACH},
    {Source::Resolver, HOST_NOT_FOUND, WSAHOST_NOT_FOUND},
    {Source::Resolver, TRY_AGAIN, WSATRY_AGAIN},
    {Source::Resolver, NO_RECOVERY, WSANO_RECOVERY},
    {Source::Resolver, NO_DATA, WSANO_DATA},
    // The address look-up's codes; EAI_SYSTEM carries an errno instead.
    {Source::AddrInfo, EAI_NONAME, WSAHOST_NOT_FOUND},
    {Source::AddrInfo, EAI_AGAIN, WSATRY_AGAIN},
    {Source::AddrInfo, EAI_FAIL, WSANO_RECOVERY},
    {Source::AddrInfo, EAI_NODATA, WSANO_DATA},
    {Source::AddrInfo, EAI_ADDRFAMILY, WSANO_DATA},
    {Source::AddrInfo, EAI_MEMORY, WSAENOBUFS},
    {Source::AddrInfo, EAI_FAMILY, WSAEAFNOSUPPORT},
};

// What a code outside the table becomes: an errno we do not model means the
// system failed underneath us; a resolver failure we do not model (such as
// NETDB_INTERNAL) is one that asking again will not mend.
constexpr int kUnknownErrno = WSAENETDOWN;
constexpr int kUnknownResolver = WSANO_RECOVERY;

int Lookup(Source source, int code, int unknown) {
  if (code == 0) return 0;
  for (const Mapping& m : kMappings) {
    if (m.source == source && m.code == code) return m.wsa;
  }
  return unknown;
}

thread_local int lastError = 0;

}  // namespace

int WsaFromErrno(int error) { return Lookup(Source::Errno, error, kUnknownErrno); }
int WsaFromResolver(int resolverError) { return Lookup(Source::Resolver, resolverError, kUnknownResolver); }
int WsaFromAddrInfo(int code, int error) {
  if (code == EAI_SYSTEM) return error != 0 ? WsaFromErrno(error) : kUnknownResolver;
  return Lookup(Source::AddrInfo, code, kUnknownResolver);
}

int Fail(int wsaError) {
  lastError = wsaError;
  return SOCKET_ERROR;
}

int FailErrno() { return Fail(WsaFromErrno(errno)); }

bool FailUnstarted() {
  Fail(WSANOTINITIALISED);
  return true;
}

bool RefusedInFull(const char* call, int usualError) {
  int error = 0;
  if (FaultHit(call, &error)) {
    Fail(error != 0 ? error : usualError);
    return true;
  }
  return RefusedUnstarted();
}

}  // namespace detail

int WSAGetLastError() { return detail::lastError; }
void WSASetLastError(int error) { detail::lastError = error; }

}  // namespace win
