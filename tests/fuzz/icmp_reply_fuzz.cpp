// The ICMP reply parser (platform/icmp.h): whole IPv4 packets as a raw
// socket receives them (any header length, cut short, padded, error
// reports quoting a packet), ICMP messages as a datagram socket does, and
// ICMPv6 messages as both kinds of ICMPv6 socket do.
//
// Input: a mode byte (bit 3: an ICMPv6 message, then the request's IPv6
// destination (16 bytes), the sender (16), hop limit and traffic class,
// before the rest as below; bit 0: a message without its IP header; bit 1: put
// the right ICMP checksum in and bit 2: the right total length, so that the
// fuzzer gets past those two checks at will), the request (destination 4,
// identifier 2, sequence 2, a data length byte and that much data), for a
// message its sender, ttl and tos (6 bytes), then the packet. The packet is
// copied to a buffer of exactly its length, so the sanitizer sees any read
// past it.
//
// Checked against a second reading of the same bytes, written plainly from
// the protocol: RFC 791's header, RFC 792's echo reply and error reports
// quoting the request's IP header and the first 8 bytes (or more) of its
// ICMP message; RFC 4443's echo reply and error reports quoting the
// request's 40-byte IPv6 header and its echo request.
#include "FuzzCheck.h"

#include "platform/icmp.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using win::Ipv6Address;
using win::icmp::EchoAnswer;
using win::icmp::EchoRequest;
namespace icmp6 = win::icmp6;

unsigned Be16(const uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
uint32_t Raw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Raw16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// One's complement sum of 16-bit big-endian words, an odd byte padded.
unsigned InternetSum(const uint8_t* p, std::size_t n) {
  unsigned long sum = 0;
  for (std::size_t i = 0; i < n; i += 2) sum += static_cast<unsigned long>(p[i]) << 8 | (i + 1 < n ? p[i + 1] : 0);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<unsigned>(sum);
}

// The IP header length when the header is a readable IPv4 header of ICMP.
std::size_t HeaderOf(const uint8_t* p, std::size_t n) {
  if (n < 20 || p[0] >> 4 != 4 || p[9] != 1) return 0;
  const std::size_t h = (p[0] & 0x0Fu) * 4u;
  return h >= 20 && h <= n ? h : 0;
}

std::optional<uint32_t> StatusOf(unsigned type, unsigned code) {
  if (type == 3) {
    if (code == 0 || code == 6 || code == 9 || code == 11) return win::IP_DEST_NET_UNREACHABLE;
    if (code == 2) return win::IP_DEST_PROT_UNREACHABLE;
    if (code == 3) return win::IP_DEST_PORT_UNREACHABLE;
    if (code == 4) return win::IP_PACKET_TOO_BIG;
    if (code == 5) return win::IP_BAD_ROUTE;
    return win::IP_DEST_HOST_UNREACHABLE;
  }
  if (type == 4) return win::IP_SOURCE_QUENCH;
  if (type == 11) return code == 1 ? win::IP_TTL_EXPIRED_REASSEM : win::IP_TTL_EXPIRED_TRANSIT;
  if (type == 12) return win::IP_PARAM_PROBLEM;
  return std::nullopt;
}

bool QuotesRequest(const uint8_t* m, std::size_t n, const EchoRequest& r) {
  if (n < 8 || m[0] != 8 || m[1] != 0 || Raw16(m + 4) != r.identifier || Raw16(m + 6) != r.sequence) return false;
  for (std::size_t i = 0; i < n - 8 && i < r.size; ++i) {
    if (m[8 + i] != r.data[i]) return false;
  }
  return true;
}

std::optional<EchoAnswer> PlainMessage(const uint8_t* m, std::size_t n, uint32_t from, uint8_t ttl, uint8_t tos,
                                       const EchoRequest& r) {
  if (n < 8) return std::nullopt;
  if (m[0] == 0) {
    const bool multicast = (r.destination & 0xF0) == 0xE0;  // first byte of the address 224 to 239
    if (m[1] != 0 || Raw16(m + 4) != r.identifier || Raw16(m + 6) != r.sequence) return std::nullopt;
    if (from != r.destination && !multicast) return std::nullopt;
    if (n - 8 != r.size || std::memcmp(m + 8, r.data, r.size) != 0) return std::nullopt;
    return EchoAnswer{from, win::IP_SUCCESS, ttl, tos, m + 8, n - 8};
  }
  const auto status = StatusOf(m[0], m[1]);
  if (!status) return std::nullopt;
  const uint8_t* q = m + 8;
  const std::size_t h = HeaderOf(q, n - 8);
  if (h == 0 || Raw32(q + 16) != r.destination || !QuotesRequest(q + h, n - 8 - h, r)) return std::nullopt;
  return EchoAnswer{from, *status, ttl, tos, nullptr, 0};
}

std::optional<EchoAnswer> PlainPacket(const uint8_t* p, std::size_t n, const EchoRequest& r) {
  const std::size_t h = HeaderOf(p, n);
  if (h == 0) return std::nullopt;
  const std::size_t total = Be16(p + 2);
  if (total < h + 8 || total > n) return std::nullopt;
  if (InternetSum(p + h, total - h) != 0xFFFF) return std::nullopt;
  return PlainMessage(p + h, total - h, Raw32(p + 12), p[8], p[1], r);
}

std::optional<uint32_t> StatusOf6(unsigned type, unsigned code) {
  if (type == 1) {
    if (code == 0 || code == 2 || code == 5 || code == 6) return win::IP_DEST_NET_UNREACHABLE;
    if (code == 4) return win::IP_DEST_PORT_UNREACHABLE;
    return win::IP_DEST_HOST_UNREACHABLE;
  }
  if (type == 2) return win::IP_PACKET_TOO_BIG;
  if (type == 3) return code == 1 ? win::IP_TTL_EXPIRED_REASSEM : win::IP_TTL_EXPIRED_TRANSIT;
  if (type == 4) return win::IP_PARAM_PROBLEM;
  return std::nullopt;
}

bool QuotesRequest6(const uint8_t* m, std::size_t n, const icmp6::EchoRequest& r) {
  if (n < 8 || m[0] != 128 || m[1] != 0 || Raw16(m + 4) != r.identifier || Raw16(m + 6) != r.sequence) return false;
  for (std::size_t i = 0; i < n - 8 && i < r.size; ++i) {
    if (m[8 + i] != r.data[i]) return false;
  }
  return true;
}

std::optional<icmp6::EchoAnswer> PlainMessage6(const uint8_t* m, std::size_t n, const Ipv6Address& from,
                                               uint8_t hops, uint8_t tclass, const icmp6::EchoRequest& r) {
  if (n < 8) return std::nullopt;
  if (m[0] == 129) {
    if (m[1] != 0 || Raw16(m + 4) != r.identifier || Raw16(m + 6) != r.sequence) return std::nullopt;
    if (from != r.destination && r.destination[0] != 0xFF) return std::nullopt;
    if (n - 8 != r.size || std::memcmp(m + 8, r.data, r.size) != 0) return std::nullopt;
    return icmp6::EchoAnswer{from, win::IP_SUCCESS, hops, tclass, m + 8, n - 8};
  }
  const auto status = StatusOf6(m[0], m[1]);
  if (!status) return std::nullopt;
  const uint8_t* q = m + 8;
  if (n - 8 < 40 || q[0] >> 4 != 6 || q[6] != 58) return std::nullopt;
  if (std::memcmp(q + 24, r.destination.data(), 16) != 0 || !QuotesRequest6(q + 40, n - 48, r)) return std::nullopt;
  return icmp6::EchoAnswer{from, *status, hops, tclass, nullptr, 0};
}

void Same6(const std::optional<icmp6::EchoAnswer>& got, const std::optional<icmp6::EchoAnswer>& want,
           const uint8_t* message, std::size_t length) {
  NW_FUZZ_CHECK(got.has_value() == want.has_value(), "answer %d, expected %d (length %zu)", got.has_value(),
                want.has_value(), length);
  if (!got) return;
  NW_FUZZ_CHECK(got->from == want->from && got->status == want->status && got->hopLimit == want->hopLimit &&
                    got->trafficClass == want->trafficClass && got->size == want->size && got->data == want->data,
                "status %u, expected %u; size %zu, expected %zu", got->status, want->status, got->size, want->size);
  if (got->data != nullptr) {
    NW_FUZZ_CHECK(got->data >= message && got->data + got->size <= message + length, "data outside the message");
  }
}

Ipv6Address Address6(nwfuzz::Input& in) {
  const std::string bytes = in.Take(16);
  Ipv6Address a{};
  std::memcpy(a.data(), bytes.data(), bytes.size());
  return a;
}

void Same(const std::optional<EchoAnswer>& got, const std::optional<EchoAnswer>& want, const uint8_t* packet,
          std::size_t length) {
  NW_FUZZ_CHECK(got.has_value() == want.has_value(), "answer %d, expected %d (length %zu)", got.has_value(),
                want.has_value(), length);
  if (!got) return;
  NW_FUZZ_CHECK(got->from == want->from && got->status == want->status && got->ttl == want->ttl &&
                    got->tos == want->tos && got->size == want->size && got->data == want->data,
                "status %u, expected %u; size %zu, expected %zu", got->status, want->status, got->size, want->size);
  if (got->data != nullptr) {
    NW_FUZZ_CHECK(got->data >= packet && got->data + got->size <= packet + length, "data outside the packet");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nwfuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const std::string head = in.Take(8);
  uint8_t fixed[8] = {};
  std::memcpy(fixed, head.data(), head.size());
  const std::string requestData = in.Take(in.Byte());
  EchoRequest request{Raw32(fixed), Raw16(fixed + 4), Raw16(fixed + 6),
                      reinterpret_cast<const uint8_t*>(requestData.data()), requestData.size()};

  if (mode & 8) {
    const icmp6::EchoRequest request6{Address6(in), request.identifier, request.sequence, request.data, request.size};
    const Ipv6Address from = Address6(in);
    const std::string sender = in.Take(2);
    const uint8_t hops = sender.size() > 0 ? static_cast<uint8_t>(sender[0]) : 0;
    const uint8_t tclass = sender.size() > 1 ? static_cast<uint8_t>(sender[1]) : 0;
    const std::string rest = in.Rest();
    std::unique_ptr<uint8_t[]> message(new uint8_t[rest.size()]);
    std::memcpy(message.get(), rest.data(), rest.size());
    Same6(icmp6::ReadMessage(message.get(), rest.size(), from, hops, tclass, request6),
          PlainMessage6(message.get(), rest.size(), from, hops, tclass, request6), message.get(), rest.size());
    return 0;
  }
  if (mode & 1) {
    const std::string sender = in.Take(6);
    uint8_t s[6] = {};
    std::memcpy(s, sender.data(), sender.size());
    const std::string rest = in.Rest();
    std::unique_ptr<uint8_t[]> message(new uint8_t[rest.size()]);
    std::memcpy(message.get(), rest.data(), rest.size());
    Same(win::icmp::ReadIcmpMessage(message.get(), rest.size(), Raw32(s), s[4], s[5], request),
         PlainMessage(message.get(), rest.size(), Raw32(s), s[4], s[5], request), message.get(), rest.size());
    return 0;
  }
  const std::string rest = in.Rest();
  const std::size_t length = rest.size();
  std::unique_ptr<uint8_t[]> packet(new uint8_t[length]);
  std::memcpy(packet.get(), rest.data(), length);
  const std::size_t h = HeaderOf(packet.get(), length);
  if ((mode & 4) && length >= 4) {
    packet[2] = static_cast<uint8_t>(length >> 8);
    packet[3] = static_cast<uint8_t>(length);
  }
  if ((mode & 2) && h != 0 && length >= h + 8) {
    const std::size_t total = Be16(packet.get() + 2) <= length ? Be16(packet.get() + 2) : length;
    if (total >= h + 8) {
      packet[h + 2] = packet[h + 3] = 0;
      const unsigned sum = ~InternetSum(packet.get() + h, total - h) & 0xFFFF;
      packet[h + 2] = static_cast<uint8_t>(sum >> 8);
      packet[h + 3] = static_cast<uint8_t>(sum);
    }
  }
  Same(win::icmp::ReadIpPacket(packet.get(), length, request), PlainPacket(packet.get(), length, request),
       packet.get(), length);
  return 0;
}
