/*
 * Turns an address text into a target and makes the ICMP helper's calls for its family. Of settles
 * the family once, and opening, sending and reading all branch on that flag. The handle passed to
 * a send, and the buffer passed to Read, must therefore belong to a target of the same family.
 */
#include "icmp/EchoTarget.h"

#include "core/SocketAddress.h"
#include "platform/win.h"

#include <algorithm>

namespace nw {
namespace {

// Capped because a plain cast would wrap: 4294967301 bytes would be announced as 5.
uint32_t DataSize(const std::string& data) { return static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX)); }

win::IP_OPTION_INFORMATION Options(uint8_t ttl) {
  win::IP_OPTION_INFORMATION options{};
  options.Ttl = ttl;
  return options;
}

}  // namespace

EchoTarget EchoTarget::Of(const std::string& address) {
  EchoTarget target;
  uint8_t bytes[16];
  if (ParseIPv6(address, bytes)) {
    target.inet6 = true;
    std::copy(std::begin(bytes), std::end(bytes), target.address6.begin());
  } else {
    target.address = win::inet_addr(address.c_str());
  }
  return target;
}

int32_t EchoTarget::Open() const { return inet6 ? win::Icmp6CreateFile() : win::IcmpCreateFile(); }

uint32_t EchoTarget::Send(int32_t handle, const std::string& data, uint8_t ttl, uint32_t timeoutMs,
                          EchoReply::Buffer& reply) const {
  const win::IP_OPTION_INFORMATION options = Options(ttl);
  // Clears what an earlier echo left, so old bytes cannot be read as part of this reply's data.
  reply.fill(0);
  if (inet6)
    return win::Icmp6SendEcho(handle, address6, data.data(), DataSize(data), &options, reply.data(),
                              EchoReply::BufferSize, timeoutMs);
  return win::IcmpSendEcho(handle, address, data.data(), DataSize(data), &options, reply.data(),
                           EchoReply::BufferSize, timeoutMs);
}

// The answer comes after this returns, so the caller must keep the reply buffer alive and in place
// until the echo ends; AsyncEcho holds it as a member.
int32_t EchoTarget::SendAsync(int32_t handle, int32_t hwnd, int32_t msg, const std::string& data, uint8_t ttl,
                              uint32_t timeoutMs, EchoReply::Buffer& reply) const {
  const win::IP_OPTION_INFORMATION options = Options(ttl);
  reply.fill(0);
  if (inet6)
    return win::Icmp6SendEchoAsync(handle, hwnd, msg, address6, data.data(), DataSize(data), &options, reply.data(),
                                   EchoReply::BufferSize, timeoutMs);
  return win::IcmpSendEchoAsync(handle, hwnd, msg, address, data.data(), DataSize(data), &options, reply.data(),
                                EchoReply::BufferSize, timeoutMs);
}

EchoReply EchoTarget::Read(uint32_t replies, const EchoReply::Buffer& reply) const {
  return inet6 ? EchoReply::Read6(replies, reply) : EchoReply::Read(replies, reply);
}

}  // namespace nw
