/*
 * Copies the ICMP helper's reply record and the data behind it out of the raw buffer into an
 * EchoReply, one template serving both the IPv4 and the ICMPv6 layout.
 */
#include "icmp/EchoReply.h"

#include "platform/icmp.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof(win::ICMP_ECHO_REPLY) == nw::EchoReply::DataOffset);
static_assert(sizeof(win::ICMPV6_ECHO_REPLY) == nw::EchoReply::DataOffset6);

namespace nw {
namespace {

template <typename Record>
EchoReply ReadRecord(uint32_t replies, const EchoReply::Buffer& buffer, Record& record) {
  EchoReply reply;
  // The caller's record stays zeroed, so Read then gives address 0.
  if (replies == 0) return reply;
  // Copied because the byte buffer promises no alignment for the record.
  std::memcpy(&record, buffer.data(), sizeof record);
  reply.replied = true;
  reply.status = static_cast<int32_t>(record.Status);
  reply.roundTrip = static_cast<int32_t>(record.RoundTripTime);
  reply.ttl = record.Options.Ttl;
  const auto data = buffer.begin() + sizeof record;
  const auto zero = std::find(data, buffer.end(), 0);
  // The search stops at the buffer's end, so unterminated data is never overrun.
  reply.data = zero != buffer.end() ? std::string(data, zero) : "Unknown";
  return reply;
}

}  // namespace

EchoReply EchoReply::Read(uint32_t replies, const Buffer& buffer) {
  win::ICMP_ECHO_REPLY record{};
  EchoReply reply = ReadRecord(replies, buffer, record);
  reply.address = record.Address;
  return reply;
}

EchoReply EchoReply::Read6(uint32_t replies, const Buffer& buffer) {
  win::ICMPV6_ECHO_REPLY record{};
  return ReadRecord(replies, buffer, record);
}

}  // namespace nw
