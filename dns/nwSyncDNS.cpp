/*
 * Resolves hosts with blocking Winsock calls: a host name gives its first address as text, and
 * other text is parsed as an IPv4 address and gives the official name found for it. An empty input
 * or a failed lookup gives "-1", while an over-long name throws. New starts Winsock and the
 * destructor undoes a successful start, so lookups belong between the two.
 */
#include "norvane5/nwSyncDNS.h"

#include "core/Helpers.h"
#include "core/Session.h"
#include "dns/HostRecord.h"
#include "dns/SyncLookup.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

#include <cstddef>

namespace {

constexpr std::size_t LongestName = 64;
const std::string NoAnswer = "-1";

// The first address as the decimal value of each of its bytes, in stored
// order.
std::string FirstAddress(const win::HOSTENT& host) {
  if (host.h_addr_list == nullptr || host.h_addr_list[0] == nullptr || host.h_length < 1)
    return NoAnswer;
  const auto* bytes = reinterpret_cast<const unsigned char*>(host.h_addr_list[0]);
  std::string text;
  for (int i = 0; i < host.h_length; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

std::string OfficialName(const win::HOSTENT& host) {
  if (host.h_name == nullptr) return NoAnswer;
  std::size_t length = 0;
  while (length < nw::HostTextLimit && host.h_name[length] != '\0') ++length;
  return std::string(host.h_name, length);
}

}  // namespace

std::shared_ptr<nwSyncDNS> nwSyncDNS::New() {
  std::shared_ptr<nwSyncDNS> dns(new nwSyncDNS());
  dns->impl_->started = nw::StartWinsock();
  return dns;
}

nwSyncDNS::nwSyncDNS() : impl_(std::make_unique<nw::SyncLookup>()) {}

nwSyncDNS::~nwSyncDNS() {
  // A session this object never got must not be stopped on another's behalf.
  if (impl_->started) nw::StopWinsock();
}

std::string nwSyncDNS::SyncDNS(std::string HostAsAny) {
  if (HostAsAny.empty()) return NoAnswer;
  if (nw::IsHostName(HostAsAny)) {
    if (HostAsAny.size() > LongestName) throw nw::RuntimeError(nw::RuntimeError::InvalidArgument);
    // The result is storage that Winsock owns and reuses, so it is turned into a string before
    // returning.
    const win::HOSTENT* host = win::gethostbyname(HostAsAny.c_str());
    return host != nullptr ? FirstAddress(*host) : NoAnswer;
  }
  // inet_addr already gives network byte order, the form gethostbyaddr reads, so no swap is
  // needed.
  const uint32_t address = win::inet_addr(HostAsAny.c_str());
  const win::HOSTENT* host =
      win::gethostbyaddr(reinterpret_cast<const char*>(&address), sizeof address, win::WS_AF_INET);
  return host != nullptr ? OfficialName(*host) : NoAnswer;
}
