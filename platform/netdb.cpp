// The database calls (services, host names, hosts) and the address and
// byte-order conversions. Records live in per-thread storage until the
// next call of the same kind on the thread.

#include "platform/errors.h"
#include "platform/host_record.h"
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// <netdb.h> brings glibc's byte-order macros back; ours are functions.
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

namespace win {
namespace {

using detail::Fail;

// A SERVENT and the texts it points to.
struct ServiceRecord {
  SERVENT entry{};
  std::string name;
  std::string protocol;
  std::vector<std::string> aliases;
  std::vector<char*> aliasList;
};

// The host record of the last gethostbyname/gethostbyaddr on this thread,
// packed by the same packer as the asynchronous lookups' records.
struct HostStorage {
  std::unique_ptr<char[]> bytes;
};

thread_local ServiceRecord serviceRecord;
thread_local HostStorage hostStorage;
thread_local char ntoaText[16];

// Storage from new is aligned for any pointer, so the length the packer
// plans for an aligned address (nullptr) holds at that storage.
HOSTENT* Keep(const detail::HostAnswer& answer) {
  const size_t needed = detail::PackHostRecord(answer, nullptr, 0);
  hostStorage.bytes = std::make_unique<char[]>(needed);
  detail::PackHostRecord(answer, hostStorage.bytes.get(), needed);
  return reinterpret_cast<HOSTENT*>(hostStorage.bytes.get());
}

HOSTENT* Answer(int error, const detail::HostAnswer& answer) {
  if (error != 0) {
    Fail(error);
    return nullptr;
  }
  return Keep(answer);
}

// One part of a dotted address: decimal, octal after a leading 0, hex after
// 0x, as inet_aton reads them. Moves *text past it.
bool ParsePart(const char** text, uint64_t* value) {
  const char* p = *text;
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  const char* digits = p;
  uint64_t v = 0;
  for (;; ++p) {
    unsigned digit;
    if (*p >= '0' && *p <= '9')
      digit = static_cast<unsigned>(*p - '0');
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(*p)))
      digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
    else
      break;
    if (digit >= base) return false;
    v = v * base + digit;
    if (v > std::numeric_limits<uint32_t>::max()) return false;
  }
  if (p == digits) return false;  // "0x" and "" are not numbers
  *value = v;
  *text = p;
  return true;
}

}  // namespace

// The protocol is compared without case ("TCP" finds "tcp"); a null
// protocol matches any. An unknown service sets WSANO_DATA.
SERVENT* getservbyname(const char* name, const char* proto) {
  if (detail::RefusedUnstarted()) return nullptr;
  if (name == nullptr) {
    Fail(WSAEFAULT);
    return nullptr;
  }
  std::string protocol;
  if (proto != nullptr) {
    for (const char* p = proto; *p != 0; ++p)
      protocol += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  servent found{};
  servent* result = nullptr;
  std::vector<char> scratch(1024);
  while (::getservbyname_r(name, proto != nullptr ? protocol.c_str() : nullptr, &found, scratch.data(),
                           scratch.size(), &result) == ERANGE &&
         scratch.size() < (size_t{1} << 20)) {
    scratch.resize(scratch.size() * 2);
  }
  if (result == nullptr) {
    Fail(WSANO_DATA);
    return nullptr;
  }
  ServiceRecord& r = serviceRecord;
  r.name = found.s_name;
  r.protocol = found.s_proto;
  r.aliases.clear();
  for (char** alias = found.s_aliases; alias != nullptr && *alias != nullptr; ++alias)
    r.aliases.emplace_back(*alias);
  r.aliasList.clear();
  for (std::string& alias : r.aliases) r.aliasList.push_back(alias.data());
  r.aliasList.push_back(nullptr);
  r.entry.s_name = r.name.data();
  r.entry.s_aliases = r.aliasList.data();
  // Linux keeps the port in network order in an int; Winsock in a short.
  r.entry.s_port = static_cast<int16_t>(static_cast<uint16_t>(found.s_port));
  r.entry.s_proto = r.protocol.data();
  return &r.entry;
}

// A name that does not fit nameLen (with its zero byte) fails with WSAEFAULT.
int gethostname(char* name, int nameLen) {
  if (detail::Refused("gethostname", WSAENETDOWN)) return SOCKET_ERROR;
  if (name == nullptr || nameLen <= 0) return Fail(WSAEFAULT);
  char own[256] = {};
  if (::gethostname(own, sizeof own - 1) != 0) return detail::FailErrno();
  const size_t length = std::strlen(own);
  if (length + 1 > static_cast<size_t>(nameLen)) return Fail(WSAEFAULT);
  std::memcpy(name, own, length + 1);
  return 0;
}

HOSTENT* gethostbyname(const char* name) {
  if (detail::Refused("gethostbyname", WSAHOST_NOT_FOUND)) return nullptr;
  if (name == nullptr) {
    Fail(WSAEFAULT);
    return nullptr;
  }
  detail::HostAnswer answer;
  return Answer(detail::ResolveName(name, &answer), answer);
}

HOSTENT* gethostbyaddr(const char* addr, int len, int type) {
  if (detail::Refused("gethostbyaddr", WSAHOST_NOT_FOUND)) return nullptr;
  int error = 0;
  if (addr == nullptr || len < 4)
    error = WSAEFAULT;
  else if (type != WS_AF_INET)
    error = WSAEAFNOSUPPORT;
  else if (len != 4)
    error = WSAEINVAL;
  if (error != 0) {
    Fail(error);
    return nullptr;
  }
  uint32_t address;
  std::memcpy(&address, addr, sizeof address);
  detail::HostAnswer answer;
  return Answer(detail::ResolveAddress(address, &answer), answer);
}

// The forms inet_aton reads: a, a.b, a.b.c and a.b.c.d, where the last part
// fills the remaining bytes, each part decimal, octal or hex. Nothing may
// come before or after ("" and "1.2.3.4 " are bad text). Bad text gives
// WS_INADDR_NONE, which is also the value of "255.255.255.255".
uint32_t inet_addr(const char* cp) {
  if (cp == nullptr) return WS_INADDR_NONE;
  uint64_t parts[4];
  int count = 0;
  const char* p = cp;
  for (;;) {
    if (count == 4 || !ParsePart(&p, &parts[count])) return WS_INADDR_NONE;
    ++count;
    if (*p == 0) break;
    if (*p != '.') return WS_INADDR_NONE;
    ++p;
  }
  // Every leading part is one byte; the last fills what is left.
  uint32_t host = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return WS_INADDR_NONE;
    host |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
  }
  const int lastBits = 32 - 8 * (count - 1);
  const uint64_t last = parts[count - 1];
  if (lastBits < 32 && last >> lastBits != 0) return WS_INADDR_NONE;
  host |= static_cast<uint32_t>(last);
  return htonl(host);
}

char* inet_ntoa(IN_ADDR in) {
  unsigned char b[4];
  std::memcpy(b, &in.s_addr, sizeof b);
  // Formatted by hand: it runs for every datagram received.
  char* out = ntoaText;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *out++ = '.';
    out = std::to_chars(out, ntoaText + sizeof ntoaText - 1, b[i]).ptr;
  }
  *out = '\0';
  return ntoaText;
}

constexpr bool kBigEndian = std::endian::native == std::endian::big;

int inet_pton(int af, const char* src, void* dst) {
  if (src == nullptr || dst == nullptr) return Fail(WSAEFAULT);
  if (af == WS_AF_INET) return ::inet_pton(AF_INET, src, dst);
  if (af == WS_AF_INET6) return ::inet_pton(AF_INET6, src, dst);
  return Fail(WSAEAFNOSUPPORT);
}

const char* inet_ntop(int af, const void* src, char* dst, size_t size) {
  if (src == nullptr || dst == nullptr) {
    Fail(WSAEFAULT);
    return nullptr;
  }
  if (af != WS_AF_INET && af != WS_AF_INET6) {
    Fail(WSAEAFNOSUPPORT);
    return nullptr;
  }
  if (::inet_ntop(af == WS_AF_INET6 ? AF_INET6 : AF_INET, src, dst, static_cast<socklen_t>(size)) == nullptr) {
    Fail(WSAEFAULT);
    return nullptr;
  }
  return dst;
}

uint16_t htons(uint16_t hostShort) { return kBigEndian ? hostShort : __builtin_bswap16(hostShort); }
uint16_t ntohs(uint16_t netShort) { return htons(netShort); }
uint32_t htonl(uint32_t hostLong) { return kBigEndian ? hostLong : __builtin_bswap32(hostLong); }
uint32_t ntohl(uint32_t netLong) { return htonl(netLong); }

}  // namespace win
