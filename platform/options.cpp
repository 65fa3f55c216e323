// setsockopt and getsockopt: Winsock (level, option) pairs mapped to Linux
// ones through one table. Every value the caller sees is 4 bytes: an int,
// Winsock's two 16-bit linger fields, or milliseconds.

#include "platform/errors.h"
#include "platform/socket_table.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace win {
namespace {

using detail::Fail;
using detail::FailErrno;

enum class Kind {
  Int,     // an int both ways
  Linger,  // LINGER (two uint16_t) <-> struct linger
  Millis,  // milliseconds <-> struct timeval
  Error,   // read only: the pending errno, as a Winsock number
};

// An option as a (level, number) pair.
struct Name {
  int level;
  int number;
};

struct Option {
  Name winsock;
  Name native;  // Linux's
  Kind kind;
};

constexpr int kTcpListening = 2;

// SO_USELOOPBACK has no Linux counterpart and so no row: it fails with
// WSAENOPROTOOPT like every option not listed. Options that Linux only
// reads (SO_ACCEPTCONN, SO_TYPE) fail to set with Linux's ENOPROTOOPT.
constexpr Option kOptions[] = {
    {{WS_SOL_SOCKET, WS_SO_DEBUG}, {SOL_SOCKET, SO_DEBUG}, Kind::Int},  // setting it needs CAP_NET_ADMIN
    {{WS_SOL_SOCKET, WS_SO_ACCEPTCONN}, {SOL_SOCKET, SO_ACCEPTCONN}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_REUSEADDR}, {SOL_SOCKET, SO_REUSEADDR}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_KEEPALIVE}, {SOL_SOCKET, SO_KEEPALIVE}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_DONTROUTE}, {SOL_SOCKET, SO_DONTROUTE}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_BROADCAST}, {SOL_SOCKET, SO_BROADCAST}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_LINGER}, {SOL_SOCKET, SO_LINGER}, Kind::Linger},
    {{WS_SOL_SOCKET, WS_SO_OOBINLINE}, {SOL_SOCKET, SO_OOBINLINE}, Kind::Int},
    // Linux doubles a buffer size on set (room for its own bookkeeping) and
    // reports the doubled value; both are passed on as they are.
    {{WS_SOL_SOCKET, WS_SO_SNDBUF}, {SOL_SOCKET, SO_SNDBUF}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_RCVBUF}, {SOL_SOCKET, SO_RCVBUF}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_SNDLOWAT}, {SOL_SOCKET, SO_SNDLOWAT}, Kind::Int},
    {{WS_SOL_SOCKET, WS_SO_RCVLOWAT}, {SOL_SOCKET, SO_RCVLOWAT}, Kind::Int},
    // Linux keeps time-outs in clock ticks: a value reads back rounded up
    // to the tick.
    {{WS_SOL_SOCKET, WS_SO_SNDTIMEO}, {SOL_SOCKET, SO_SNDTIMEO}, Kind::Millis},
    {{WS_SOL_SOCKET, WS_SO_RCVTIMEO}, {SOL_SOCKET, SO_RCVTIMEO}, Kind::Millis},
    {{WS_SOL_SOCKET, WS_SO_ERROR}, {SOL_SOCKET, SO_ERROR}, Kind::Error},
    // Linux numbers stream and datagram sockets 1 and 2, as Winsock does.
    {{WS_SOL_SOCKET, WS_SO_TYPE}, {SOL_SOCKET, SO_TYPE}, Kind::Int},
    {{WS_IPPROTO_TCP, WS_TCP_NODELAY}, {IPPROTO_TCP, TCP_NODELAY}, Kind::Int},
    // TCP-level option 2 has no Linux counterpart. It is read by the TCP
    // options object's Listening property, so it tells whether the socket
    // listens: Linux's socket-level SO_ACCEPTCONN.
    {{WS_IPPROTO_TCP, kTcpListening}, {SOL_SOCKET, SO_ACCEPTCONN}, Kind::Int},
    {{WS_IPPROTO_IP, WS_IP_TTL}, {IPPROTO_IP, IP_TTL}, Kind::Int},
    {{WS_IPPROTO_IP, WS_IP_MULTICAST_TTL}, {IPPROTO_IP, IP_MULTICAST_TTL}, Kind::Int},
    {{WS_IPPROTO_IPV6, WS_IPV6_UNICAST_HOPS}, {IPPROTO_IPV6, IPV6_UNICAST_HOPS}, Kind::Int},
    {{WS_IPPROTO_IPV6, WS_IPV6_MULTICAST_HOPS}, {IPPROTO_IPV6, IPV6_MULTICAST_HOPS}, Kind::Int},
    {{WS_IPPROTO_IPV6, WS_IPV6_V6ONLY}, {IPPROTO_IPV6, IPV6_V6ONLY}, Kind::Int},
};

// On an IPv6 socket the IPv4 level's time-to-live options are its hop
// limits, so the objects' TTL properties work on both families. Winsock
// numbers the hop limits as the TTLs (4 and 10), so the level alone moves.
int LevelFor(SOCKET s, int level) {
  if (level != WS_IPPROTO_IP) return level;
  int domain = AF_INET;
  socklen_t length = sizeof domain;
  if (::getsockopt(s, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_INET6) return level;
  return WS_IPPROTO_IPV6;
}

const Option* Find(int level, int name) {
  for (const Option& o : kOptions) {
    if (o.winsock.level == level && o.winsock.number == name) return &o;
  }
  return nullptr;
}

// The caller's value is 4 bytes whatever the option.
constexpr int kValueLength = 4;
static_assert(sizeof(int32_t) == kValueLength && sizeof(LINGER) == kValueLength);

int SetLinux(SOCKET s, const Option& o, const void* value, socklen_t length) {
  if (::setsockopt(s, o.native.level, o.native.number, value, length) != 0) return FailErrno();
  return 0;
}

int GetLinux(SOCKET s, const Option& o, void* value, socklen_t length) {
  if (::getsockopt(s, o.native.level, o.native.number, value, &length) != 0) return FailErrno();
  return 0;
}

}  // namespace

int setsockopt(SOCKET s, int level, int optName, const char* optVal, int optLen) {
  if (detail::Refused("setsockopt", WSAENOPROTOOPT)) return SOCKET_ERROR;
  if (detail::BadHandle(s)) return SOCKET_ERROR;
  const Option* o = Find(LevelFor(s, level), optName);
  if (o == nullptr) return Fail(WSAENOPROTOOPT);
  if (optVal == nullptr || optLen < kValueLength) return Fail(WSAEFAULT);
  switch (o->kind) {
    case Kind::Int:
    case Kind::Error: {
      int32_t value;
      std::memcpy(&value, optVal, sizeof value);
      const int v = value;
      return SetLinux(s, *o, &v, sizeof v);
    }
    case Kind::Linger: {
      LINGER value;
      std::memcpy(&value, optVal, sizeof value);
      const linger l{value.l_onoff, value.l_linger};
      return SetLinux(s, *o, &l, sizeof l);
    }
    case Kind::Millis: {
      int32_t ms;
      std::memcpy(&ms, optVal, sizeof ms);
      if (ms < 0) return Fail(WSAEINVAL);
      const timeval tv{ms / 1000, (ms % 1000) * 1000};
      return SetLinux(s, *o, &tv, sizeof tv);
    }
  }
  return Fail(WSAENOPROTOOPT);
}

int getsockopt(SOCKET s, int level, int optName, char* optVal, int* optLen) {
  if (detail::Refused("getsockopt", WSAENOPROTOOPT)) return SOCKET_ERROR;
  if (detail::BadHandle(s)) return SOCKET_ERROR;
  const Option* o = Find(LevelFor(s, level), optName);
  if (o == nullptr) return Fail(WSAENOPROTOOPT);
  if (optVal == nullptr || optLen == nullptr || *optLen < kValueLength) return Fail(WSAEFAULT);
  int32_t out = 0;
  switch (o->kind) {
    case Kind::Int:
    case Kind::Error: {
      int v = 0;
      if (GetLinux(s, *o, &v, sizeof v) != 0) return SOCKET_ERROR;
      out = o->kind == Kind::Error ? detail::WsaFromErrno(v) : v;
      break;
    }
    case Kind::Linger: {
      linger l{};
      if (GetLinux(s, *o, &l, sizeof l) != 0) return SOCKET_ERROR;
      const LINGER value{static_cast<uint16_t>(l.l_onoff), static_cast<uint16_t>(l.l_linger)};
      std::memcpy(&out, &value, sizeof out);
      break;
    }
    case Kind::Millis: {
      timeval tv{};
      if (GetLinux(s, *o, &tv, sizeof tv) != 0) return SOCKET_ERROR;
      const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
      out = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
      break;
    }
  }
  std::memcpy(optVal, &out, sizeof out);
  *optLen = kValueLength;
  return 0;
}

}  // namespace win
