// Where an echo of the echo objects goes, from its address text (dotted
// IPv4, or IPv6 with or without brackets), and the ICMP helper's calls of
// that family: IPv4 handles and records for the one, ICMPv6 ones for the
// other.
#pragma once

#include "icmp/EchoReply.h"
#include "platform/icmp.h"

#include <cstdint>
#include <string>

namespace nw {

struct EchoTarget {
  // An IPv6 text gives an IPv6 target; anything else is taken as dotted
  // IPv4, as the helper's IPv4 echo always took it.
  static EchoTarget Of(const std::string& address);

  bool inet6 = false;
  uint32_t address = 0;  // IPv4, network byte order
  win::Ipv6Address address6{};

  // A handle of the target's family, or -1 (the helper's last error says why).
  int32_t Open() const;
  // The blocking echo (the number of replies) and the one answered from
  // the message loop (its job, 0 when refused), as the helper's calls.
  uint32_t Send(int32_t handle, const std::string& data, uint8_t ttl, uint32_t timeoutMs,
                EchoReply::Buffer& reply) const;
  int32_t SendAsync(int32_t handle, int32_t hwnd, int32_t msg, const std::string& data, uint8_t ttl,
                    uint32_t timeoutMs, EchoReply::Buffer& reply) const;
  // The reply buffer after an echo to this target.
  EchoReply Read(uint32_t replies, const EchoReply::Buffer& reply) const;
};

}  // namespace nw
