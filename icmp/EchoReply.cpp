#include "icmp/EchoReply.h"

#include "platform/icmp.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof(win::ICMP_ECHO_REPLY) == nw::EchoReply::DataOffset);

namespace nw {

EchoReply EchoReply::Read(uint32_t replies, const Buffer& buffer) {
  EchoReply reply;
  if (replies == 0) return reply;
  win::ICMP_ECHO_REPLY record;
  std::memcpy(&record, buffer.data(), sizeof record);
  reply.replied = true;
  reply.status = static_cast<int32_t>(record.Status);
  reply.address = record.Address;
  reply.roundTrip = static_cast<int32_t>(record.RoundTripTime);
  reply.ttl = record.Options.Ttl;
  const auto data = buffer.begin() + DataOffset;
  const auto zero = std::find(data, buffer.end(), 0);
  reply.data = zero != buffer.end() ? std::string(data, zero) : "Unknown";
  return reply;
}

}  // namespace nw
