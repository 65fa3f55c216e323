/*
 * Turns names into addresses and back with the system's blocking lookups, and hands results over
 * as owned copies with failures as Winsock error numbers. The hostent lookups share one retry loop
 * that supplies scratch memory and copies the answer out before that memory goes. The addrinfo
 * lookups convert between native socket addresses and the platform's own record instead. When the
 * system lookup itself fails, the caller's answer is left as it was.
 */
#include "platform/resolver.h"

#include "platform/errors.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace win::detail {
namespace {

// The resolver's scratch space grows until the answer fits; an answer
// larger than this is refused rather than grown without bound.
constexpr size_t kFirstScratch = 2048;
// Doubling from 2048 reaches this 1 MiB limit exactly, after nine steps; ERANGE at that size ends
// in WSAENOBUFS.
constexpr size_t kMaxScratch = size_t{1} << 20;

// The hostent's pointers lead into Resolve's scratch buffer, so everything is copied deeply. A
// record that isn't IPv4 still yields its name and aliases, but no addresses.
void Copy(const hostent& host, HostAnswer* answer) {
  answer->name = host.h_name != nullptr ? host.h_name : "";
  answer->aliases.clear();
  for (char** alias = host.h_aliases; alias != nullptr && *alias != nullptr; ++alias)
    answer->aliases.emplace_back(*alias);
  answer->addresses.clear();
  if (host.h_addrtype != AF_INET || host.h_length != sizeof(uint32_t)) return;
  for (char** a = host.h_addr_list; a != nullptr && *a != nullptr; ++a) {
    uint32_t address;
    // The list holds plain char pointers with no promised alignment, hence memcpy; the bytes stay
    // in network order.
    std::memcpy(&address, *a, sizeof address);
    answer->addresses.push_back(address);
  }
}

// Runs one of the _r lookups, growing its scratch space on ERANGE.
template <class Lookup>
int Resolve(Lookup lookup, HostAnswer* answer) {
  std::vector<char> scratch(kFirstScratch);
  for (;;) {
    // Fresh for each attempt, since resizing the scratch space can leave pointers from the
    // previous one dangling.
    hostent host{};
    hostent* result = nullptr;
    int resolverError = 0;
    const int rc = lookup(&host, scratch.data(), scratch.size(), &result, &resolverError);
    if (rc == ERANGE) {
      if (scratch.size() >= kMaxScratch) return WSAENOBUFS;
      scratch.resize(scratch.size() * 2);
      continue;
    }
    // A lookup can return 0 and still find nothing, so the result pointer decides. The resolver's
    // own error is preferred over the errno-style return code.
    if (result == nullptr) {
      if (resolverError != 0) return WsaFromResolver(resolverError);
      return rc != 0 ? WsaFromErrno(rc) : WSAHOST_NOT_FOUND;
    }
    Copy(host, answer);
    return 0;
  }
}

}  // namespace

int ResolveName(const char* name, HostAnswer* answer) {
  return Resolve(
      [name](hostent* host, char* buf, size_t len, hostent** result, int* error) {
        return ::gethostbyname_r(name, host, buf, len, result, error);
      },
      answer);
}

int ResolveAddress(uint32_t address, HostAnswer* answer) {
  const in_addr in{address};
  return Resolve(
      [&in](hostent* host, char* buf, size_t len, hostent** result, int* error) {
        return ::gethostbyaddr_r(&in, sizeof in, AF_INET, host, buf, len, result, error);
      },
      answer);
}

namespace {

// Any other value becomes AF_UNSPEC and so asks for both families rather than failing.
int NativeFamily(int family) {
  if (family == WS_AF_INET) return AF_INET;
  if (family == WS_AF_INET6) return AF_INET6;
  return AF_UNSPEC;
}

AddressAnswer::Address FromNative(const sockaddr* a) {
  AddressAnswer::Address out;
  if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    out.family = WS_AF_INET6;
    std::memcpy(out.bytes, &in6->sin6_addr, sizeof out.bytes);
    out.scope = in6->sin6_scope_id;
  } else {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    out.family = WS_AF_INET;
    // Fills only the first four bytes, while Same compares the whole array; the remainder keeps
    // its initial contents.
    std::memcpy(out.bytes, &in->sin_addr, sizeof in->sin_addr);
  }
  return out;
}

bool Same(const AddressAnswer::Address& a, const AddressAnswer::Address& b) {
  return a.family == b.family && a.scope == b.scope && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

}  // namespace

int ResolveAddresses(const char* name, int family, AddressAnswer* answer) {
  addrinfo hints{};
  hints.ai_family = NativeFamily(family);
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  // Cleared so that an error left by an earlier call isn't passed on as this lookup's.
  errno = 0;
  const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) return WsaFromAddrInfo(rc, errno);
  std::vector<AddressAnswer::Address> v6;
  std::vector<AddressAnswer::Address> v4;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addr == nullptr || (a->ai_family != AF_INET && a->ai_family != AF_INET6)) continue;
    const AddressAnswer::Address address = FromNative(a->ai_addr);
    auto& same = address.family == WS_AF_INET6 ? v6 : v4;
    if (std::none_of(same.begin(), same.end(), [&](const auto& b) { return Same(address, b); }))
      same.push_back(address);
  }
  // Must precede freeaddrinfo, which releases the canonical name along with the list.
  answer->name = list != nullptr && list->ai_canonname != nullptr ? list->ai_canonname : name;
  ::freeaddrinfo(list);
  answer->addresses.clear();
  // The longer family's surplus goes last: IPv6 A, B, C with IPv4 x gives A, x, B, C.
  for (size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
    if (i < v6.size()) answer->addresses.push_back(v6[i]);
    if (i < v4.size()) answer->addresses.push_back(v4[i]);
  }
  // The name has already been stored when this reports WSANO_DATA.
  return answer->addresses.empty() ? WSANO_DATA : 0;
}

int ResolveNameOf(const AddressAnswer::Address& address, AddressAnswer* answer) {
  sockaddr_storage native{};
  socklen_t length;
  if (address.family == WS_AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&native);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, address.bytes, sizeof in6->sin6_addr);
    in6->sin6_scope_id = address.scope;
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&native);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, address.bytes, sizeof in->sin_addr);
    length = sizeof *in;
  }
  char host[NI_MAXHOST];
  errno = 0;
  // Without NI_NAMEREQD, an address that has no name would succeed with its numeric text as the
  // host.
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&native), length, host, sizeof host, nullptr, 0,
                               NI_NAMEREQD);
  if (rc != 0) return WsaFromAddrInfo(rc, errno);
  answer->name = host;
  answer->addresses.assign(1, address);
  return 0;
}

}  // namespace win::detail
