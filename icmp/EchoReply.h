// The ICMP helper's reply buffer as the echo objects read it: the reply
// record and the data behind it (358 bytes: room for 330 bytes of data
// after the IPv4 record, 318 after the ICMPv6 one) and what it says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nw {

struct EchoReply {
  static constexpr size_t BufferSize = 358;
  static constexpr size_t DataOffset = 28;
  static constexpr size_t DataOffset6 = 40;
  using Buffer = std::array<uint8_t, BufferSize>;

  // The buffer after an echo that gave `replies` answers (0 or 1).
  static EchoReply Read(uint32_t replies, const Buffer& buffer);
  // The same after an ICMPv6 echo; `address` stays 0.
  static EchoReply Read6(uint32_t replies, const Buffer& buffer);

  bool replied = false;
  // Why no echo could go out at all (the socket layer's error: no
  // permission for ICMP sockets, no descriptor left), 0 otherwise.
  int32_t failure = 0;
  int32_t status = 0;     // the record's status; unset without a reply
  uint32_t address = 0;   // the answering host, network byte order
  int32_t roundTrip = 0;  // milliseconds
  uint8_t ttl = 0;
  // The reply data up to its first zero byte, or "Unknown" when the
  // buffer's data bytes hold none.
  std::string data;
};

}  // namespace nw
