#include "platform/resolver.h"

#include "platform/errors.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace win::detail {
namespace {

// The resolver's scratch space grows until the answer fits; an answer
// larger than this is refused rather than grown without bound.
constexpr size_t kFirstScratch = 2048;
constexpr size_t kMaxScratch = size_t{1} << 20;

void Copy(const hostent& host, HostAnswer* answer) {
  answer->name = host.h_name != nullptr ? host.h_name : "";
  answer->aliases.clear();
  for (char** alias = host.h_aliases; alias != nullptr && *alias != nullptr; ++alias)
    answer->aliases.emplace_back(*alias);
  answer->addresses.clear();
  if (host.h_addrtype != AF_INET || host.h_length != sizeof(uint32_t)) return;
  for (char** a = host.h_addr_list; a != nullptr && *a != nullptr; ++a) {
    uint32_t address;
    std::memcpy(&address, *a, sizeof address);
    answer->addresses.push_back(address);
  }
}

// Runs one of the _r lookups, growing its scratch space on ERANGE.
template <class Lookup>
int Resolve(Lookup lookup, HostAnswer* answer) {
  std::vector<char> scratch(kFirstScratch);
  for (;;) {
    hostent host{};
    hostent* result = nullptr;
    int resolverError = 0;
    const int rc = lookup(&host, scratch.data(), scratch.size(), &result, &resolverError);
    if (rc == ERANGE) {
      if (scratch.size() >= kMaxScratch) return WSAENOBUFS;
      scratch.resize(scratch.size() * 2);
      continue;
    }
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

}  // namespace win::detail
