// The Winsock socket calls over Linux descriptors.
//
// A handle is the descriptor itself, kept above 0, 1 and 2 so that a socket
// handle is never mistaken for standard input or output, and close-on-exec.
// IPv4 and IPv6 stream (TCP) and datagram (UDP) sockets exist; an IPv6
// socket starts IPv6-only, as in Winsock. Addresses come and go as
// SOCKADDR_IN (16 bytes) or SOCKADDR_IN6 (28 bytes). Sends never
// raise SIGPIPE. A call on a socket that the calling thread selected tells
// the selection what it did (async_select.h), since Winsock's notifications
// are re-enabled by these calls.

#include "platform/async_select.h"
#include "platform/errors.h"
#include "platform/inet_address.h"
#include "platform/inquiry.h"
#include "platform/socket_table.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win {
namespace {

using detail::Fail;
using detail::BadHandle;
using detail::FailErrno;
using detail::kFirstHandle;

constexpr int kAddressLength = static_cast<int>(sizeof(SOCKADDR_IN));
constexpr int kAddress6Length = static_cast<int>(sizeof(SOCKADDR_IN6));
constexpr int kKnownFlags = WS_MSG_OOB | WS_MSG_PEEK | WS_MSG_DONTROUTE;

SOCKET FailSocket(int wsaError) {
  Fail(wsaError);
  return INVALID_SOCKET;
}

int AboveStdio(int fd) {
  if (fd >= kFirstHandle) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// Takes a made descriptor into the table, or closes it when it cannot be
// moved above the standard ones.
SOCKET Adopt(int fd) {
  fd = AboveStdio(fd);
  if (fd < 0) return FailSocket(detail::WsaFromErrno(errno));
  // A selection left for this number belonged to a socket closed behind
  // our back; the new socket starts clean.
  detail::ForgetSelection(fd);
  detail::AddSocket(fd);
  return fd;
}

// A Linux address of either family and its length.
struct LinuxAddress {
  detail::InetAddress storage{};
  socklen_t length = 0;
  const sockaddr* Get() const { return &storage.any; }
};

// The caller's address as a Linux one, into a fresh (zeroed) *out; false
// (and the last error set) for a short or missing record or another family.
bool ToLinux(const SOCKADDR* name, int nameLen, LinuxAddress* out) {
  if (name == nullptr || nameLen < kAddressLength) {
    Fail(WSAEFAULT);
    return false;
  }
  int16_t family;
  std::memcpy(&family, name, sizeof family);
  if (family == WS_AF_INET) {
    SOCKADDR_IN in;
    std::memcpy(&in, name, sizeof in);
    sockaddr_in* v4 = &out->storage.v4;
    v4->sin_family = AF_INET;
    v4->sin_port = in.sin_port;
    v4->sin_addr.s_addr = in.sin_addr.s_addr;
    out->length = sizeof *v4;
    return true;
  }
  if (family == WS_AF_INET6) {
    if (nameLen < kAddress6Length) {
      Fail(WSAEFAULT);
      return false;
    }
    SOCKADDR_IN6 in;
    std::memcpy(&in, name, sizeof in);
    sockaddr_in6* v6 = &out->storage.v6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = in.sin6_port;
    v6->sin6_flowinfo = in.sin6_flowinfo;
    std::memcpy(&v6->sin6_addr, in.sin6_addr.Byte, sizeof in.sin6_addr.Byte);
    v6->sin6_scope_id = in.sin6_scope_id;
    out->length = sizeof *v6;
    return true;
  }
  Fail(WSAEAFNOSUPPORT);
  return false;
}

int DomainOf(SOCKET s) {
  int domain = AF_INET;
  socklen_t length = sizeof domain;
  ::getsockopt(s, SOL_SOCKET, SO_DOMAIN, &domain, &length);
  return domain;
}

// Whether an address of s can be handed back through (addr, addrLen);
// checked before the call so that nothing (a connection, a datagram) is
// taken and then lost. An absent record is fine where the caller may leave
// it out. Only a record too short for IPv6 costs a look at the socket.
bool CanReturnAddress(SOCKET s, const SOCKADDR* addr, const int* addrLen, bool optional) {
  if (addr == nullptr && optional) return true;
  if (addr != nullptr && addrLen != nullptr &&
      (*addrLen >= kAddress6Length || (*addrLen >= kAddressLength && DomainOf(s) != AF_INET6)))
    return true;
  Fail(WSAEFAULT);
  return false;
}

void ReturnAddress(const detail::InetAddress& from, SOCKADDR* addr, int* addrLen) {
  if (addr == nullptr) return;
  if (from.any.sa_family == AF_INET6) {
    const sockaddr_in6& v6 = from.v6;
    SOCKADDR_IN6 out{};
    out.sin6_family = WS_AF_INET6;
    out.sin6_port = v6.sin6_port;
    out.sin6_flowinfo = v6.sin6_flowinfo;
    std::memcpy(out.sin6_addr.Byte, &v6.sin6_addr, sizeof out.sin6_addr.Byte);
    out.sin6_scope_id = v6.sin6_scope_id;
    std::memcpy(addr, &out, sizeof out);
    *addrLen = kAddress6Length;
    return;
  }
  const sockaddr_in& v4 = from.v4;
  SOCKADDR_IN out{};
  out.sin_family = WS_AF_INET;
  out.sin_port = v4.sin_port;
  out.sin_addr.s_addr = v4.sin_addr.s_addr;
  std::memcpy(addr, &out, sizeof out);
  *addrLen = kAddressLength;
}

int LinuxFlags(int flags) {
  return ((flags & WS_MSG_OOB) ? MSG_OOB : 0) | ((flags & WS_MSG_PEEK) ? MSG_PEEK : 0) |
         ((flags & WS_MSG_DONTROUTE) ? MSG_DONTROUTE : 0);
}

// The checks send, recv and their address forms share.
bool BadTransfer(SOCKET s, const char* buf, int len, int flags) {
  if (BadHandle(s)) return true;
  int error = 0;
  if (len < 0)
    error = WSAEINVAL;
  else if (buf == nullptr && len > 0)
    error = WSAEFAULT;
  else if (flags & ~kKnownFlags)
    error = WSAEOPNOTSUPP;
  if (error != 0) Fail(error);
  return error != 0;
}

bool Connected(SOCKET s) {
  detail::InetAddress peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(s, &peer.any, &len) == 0;
}

int Send(SOCKET s, const char* buf, int len, int flags, const LinuxAddress* to) {
  const ssize_t sent = ::sendto(s, buf, static_cast<size_t>(len), MSG_NOSIGNAL | LinuxFlags(flags),
                                to != nullptr ? to->Get() : nullptr, to != nullptr ? to->length : 0);
  if (sent >= 0) {
    if (sent < len) detail::NoteSendShort(s);
    return static_cast<int>(sent);
  }
  const int error = errno;
  detail::NoteSendFailed(s, error);
  // Linux says EPIPE both after our own shutdown and on a stream that was
  // never (or is no longer) connected; Winsock tells the two apart.
  if (error == EPIPE && !Connected(s)) return Fail(WSAENOTCONN);
  return Fail(detail::WsaFromErrno(error));
}

// A datagram longer than the buffer is cut to it and reported as
// WSAEMSGSIZE (Linux would report the cut datagram as a success).
int Receive(SOCKET s, char* buf, int len, int flags, detail::InetAddress* from) {
  long ahead = 0;
  int aheadError = 0;
  bool cut = false;
  switch (detail::ReceiveAhead(s, buf, len, flags, from, &ahead, &aheadError, &cut)) {
    case detail::Ahead::Datagram:
      if (cut) return Fail(WSAEMSGSIZE);
      return static_cast<int>(ahead);
    case detail::Ahead::Stream:
      if (ahead < 0) return Fail(detail::WsaFromErrno(aheadError));
      if (from != nullptr) from->any.sa_family = AF_UNSPEC;  // a stream has no sender address
      return static_cast<int>(ahead);
    case detail::Ahead::None: break;
  }
  iovec part{buf, static_cast<size_t>(len)};
  msghdr message{};
  message.msg_name = from;
  message.msg_namelen = from != nullptr ? sizeof *from : 0;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  const ssize_t got = ::recvmsg(s, &message, LinuxFlags(flags));
  const int error = got < 0 ? errno : 0;
  detail::NoteReceive(s, len, flags, got, error);
  if (got < 0) return Fail(detail::WsaFromErrno(error));
  if (message.msg_flags & MSG_TRUNC) return Fail(WSAEMSGSIZE);
  // A stream socket leaves no sender address; the caller's record stays.
  if (from != nullptr && message.msg_namelen == 0) from->any.sa_family = AF_UNSPEC;
  return static_cast<int>(got);
}

}  // namespace

SOCKET socket(int af, int type, int protocol) {
  if (detail::Refused("socket", WSAEMFILE)) return INVALID_SOCKET;
  if (af != WS_AF_INET && af != WS_AF_INET6) return FailSocket(WSAEAFNOSUPPORT);
  int linuxType;
  int linuxProtocol;
  if (type == WS_SOCK_STREAM) {
    if (protocol != 0 && protocol != WS_IPPROTO_TCP) return FailSocket(WSAEPROTONOSUPPORT);
    linuxType = SOCK_STREAM;
    linuxProtocol = IPPROTO_TCP;
  } else if (type == WS_SOCK_DGRAM) {
    if (protocol != 0 && protocol != WS_IPPROTO_UDP) return FailSocket(WSAEPROTONOSUPPORT);
    linuxType = SOCK_DGRAM;
    linuxProtocol = IPPROTO_UDP;
  } else {
    return FailSocket(WSAESOCKTNOSUPPORT);
  }
  const int fd = ::socket(af == WS_AF_INET6 ? AF_INET6 : AF_INET, linuxType | SOCK_CLOEXEC, linuxProtocol);
  if (fd < 0) return FailSocket(detail::WsaFromErrno(errno));
  if (af == WS_AF_INET6) {
    // Linux's default follows a system setting; Winsock's is IPv6-only.
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
      const int error = errno;
      ::close(fd);
      return FailSocket(detail::WsaFromErrno(error));
    }
  }
  return Adopt(fd);
}

// Only sockets this layer made are closed: a stale handle whose number now
// belongs to someone else's descriptor fails with WSAENOTSOCK.
int closesocket(SOCKET s) {
  if (detail::RefusedUnstarted() || BadHandle(s)) return SOCKET_ERROR;
  switch (detail::RemoveSocket(s)) {
    case detail::Claim::NotOurs: return Fail(WSAENOTSOCK);
    case detail::Claim::OtherThread: return Fail(WSAEINVAL);
    case detail::Claim::Granted: break;
  }
  detail::ForgetSelection(s);
  // Linux releases the descriptor even when close reports an error.
  ::close(s);
  return 0;
}

int shutdown(SOCKET s, int how) {
  if (detail::RefusedUnstarted() || BadHandle(s)) return SOCKET_ERROR;
  int linuxHow;
  switch (how) {
    case WS_SD_RECEIVE: linuxHow = SHUT_RD; break;
    case WS_SD_SEND: linuxHow = SHUT_WR; break;
    case WS_SD_BOTH: linuxHow = SHUT_RDWR; break;
    default: return Fail(WSAEINVAL);
  }
  if (::shutdown(s, linuxHow) != 0) return FailErrno();
  detail::NoteShutdown(s, how);
  return 0;
}

int bind(SOCKET s, const SOCKADDR* name, int nameLen) {
  if (detail::Refused("bind", WSAEADDRINUSE) || BadHandle(s)) return SOCKET_ERROR;
  LinuxAddress address;
  if (!ToLinux(name, nameLen, &address)) return SOCKET_ERROR;
  if (::bind(s, address.Get(), address.length) != 0) return FailErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (detail::Refused("listen", WSAEADDRINUSE) || BadHandle(s)) return SOCKET_ERROR;
  if (::listen(s, backlog) != 0) return FailErrno();
  detail::NoteListen(s);
  return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrLen) {
  if (detail::Refused("accept", WSAECONNABORTED) || BadHandle(s)) return INVALID_SOCKET;
  if (!CanReturnAddress(s, addr, addrLen, true)) return INVALID_SOCKET;
  detail::InetAddress peer{};
  socklen_t peerLen = sizeof peer;
  const int fd = ::accept4(s, &peer.any, &peerLen, SOCK_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    detail::NoteAccept(s, INVALID_SOCKET, error);
    return FailSocket(detail::WsaFromErrno(error));
  }
  const SOCKET accepted = Adopt(fd);
  if (accepted == INVALID_SOCKET) return INVALID_SOCKET;
  ReturnAddress(peer, addr, addrLen);
  detail::NoteAccept(s, accepted, 0);
  return accepted;
}

int connect(SOCKET s, const SOCKADDR* name, int nameLen) {
  if (detail::Refused("connect", WSAECONNREFUSED) || BadHandle(s)) return SOCKET_ERROR;
  LinuxAddress address;
  if (!ToLinux(name, nameLen, &address)) return SOCKET_ERROR;
  const sockaddr* target = address.Get();
  int result = ::connect(s, target, address.length);
  // After a non-blocking connect failed, Linux spends the next connect on
  // ending the old attempt (ECONNABORTED); in Winsock that call already
  // starts the new one.
  if (result != 0 && errno == ECONNABORTED) result = ::connect(s, target, address.length);
  const int error = result != 0 ? errno : 0;
  detail::NoteConnect(s, result, error);
  return result == 0 ? 0 : Fail(detail::WsaFromErrno(error));
}

int send(SOCKET s, const char* buf, int len, int flags) {
  if (detail::Refused("send", WSAECONNRESET) || BadTransfer(s, buf, len, flags)) return SOCKET_ERROR;
  return Send(s, buf, len, flags, nullptr);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  if (detail::Refused("recv", WSAECONNRESET) || BadTransfer(s, buf, len, flags)) return SOCKET_ERROR;
  return Receive(s, buf, len, flags, nullptr);
}

// Without a destination the socket's connected peer is used.
int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int toLen) {
  if (detail::Refused("sendto", WSAEHOSTUNREACH) || BadTransfer(s, buf, len, flags)) return SOCKET_ERROR;
  LinuxAddress address;
  if (to != nullptr && !ToLinux(to, toLen, &address)) return SOCKET_ERROR;
  return Send(s, buf, len, flags, to != nullptr ? &address : nullptr);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR* from, int* fromLen) {
  if (detail::Refused("recvfrom", WSAECONNRESET) || BadTransfer(s, buf, len, flags)) return SOCKET_ERROR;
  if (!CanReturnAddress(s, from, fromLen, true)) return SOCKET_ERROR;
  // Every way to a result sets the family; the rest is filled with it.
  detail::InetAddress sender;
  sender.any.sa_family = AF_UNSPEC;
  const int got = Receive(s, buf, len, flags, &sender);
  if (got >= 0 && (sender.any.sa_family == AF_INET || sender.any.sa_family == AF_INET6))
    ReturnAddress(sender, from, fromLen);
  return got;
}

// FIONREAD: the bytes waiting on a stream socket, the size of the next
// datagram on a datagram socket. FIONBIO: non-blocking on or off; a socket
// with an active WSAAsyncSelect registration cannot be made blocking.
int ioctlsocket(SOCKET s, int32_t cmd, uint32_t* argp) {
  if (detail::Refused("ioctlsocket", WSAEINVAL) || BadHandle(s)) return SOCKET_ERROR;
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd == WS_FIONREAD) {
    if (detail::InquireAhead(s, argp)) return 0;
    const int waiting = detail::BytesWaiting(s);
    if (waiting < 0) return FailErrno();
    *argp = static_cast<uint32_t>(waiting);
    detail::NoteInquiry(s, *argp);
    return 0;
  }
  if (cmd == WS_FIONBIO) {
    int type = 0;
    socklen_t typeLen = sizeof type;
    // Not for other descriptors: O_NONBLOCK on a shared terminal or pipe
    // would reach other processes.
    if (::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0) return FailErrno();
    if (*argp == 0 && detail::SelectionActive(s)) return Fail(WSAEINVAL);
    int on = *argp != 0;
    if (::ioctl(s, FIONBIO, &on) != 0) return FailErrno();
    return 0;
  }
  return Fail(WSAEINVAL);
}

bool HasPeer(SOCKET s) {
  if (detail::Refused("getpeername", WSAENOTCONN) || BadHandle(s)) return false;
  if (detail::ConnectionHolds(s) || Connected(s)) return true;
  FailErrno();
  return false;
}

int getpeername(SOCKET s, SOCKADDR* name, int* nameLen) {
  if (detail::Refused("getpeername", WSAENOTCONN) || BadHandle(s)) return SOCKET_ERROR;
  if (!CanReturnAddress(s, name, nameLen, false)) return SOCKET_ERROR;
  detail::InetAddress peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(s, &peer.any, &len) != 0) return FailErrno();
  ReturnAddress(peer, name, nameLen);
  return 0;
}

// An unbound socket has no name (WSAEINVAL), as in Winsock; Linux would
// report 0.0.0.0 (or ::) port 0. A bound socket always has a port.
int getsockname(SOCKET s, SOCKADDR* name, int* nameLen) {
  if (detail::Refused("getsockname", WSAEINVAL) || BadHandle(s)) return SOCKET_ERROR;
  if (!CanReturnAddress(s, name, nameLen, false)) return SOCKET_ERROR;
  detail::InetAddress local{};
  socklen_t len = sizeof local;
  if (::getsockname(s, &local.any, &len) != 0) return FailErrno();
  // The port is at the same place in both families.
  if (local.v4.sin_port == 0) return Fail(WSAEINVAL);
  ReturnAddress(local, name, nameLen);
  return 0;
}

}  // namespace win
