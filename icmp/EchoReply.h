// The ICMP helper's reply buffer as the echo objects read it: the reply
// record (358 bytes with room for 330 bytes of data) and what it says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nw {

struct EchoReply {
  static constexpr size_t BufferSize = 358;
  static constexpr size_t DataOffset = 28;
  using Buffer = std::array<uint8_t, BufferSize>;

  // The buffer after an echo that gave `replies` answers (0 or 1).
  static EchoReply Read(uint32_t replies, const Buffer& buffer);

  bool replied = false;
  // Why no echo could go out at all (the socket layer's error: no
  // permission for ICMP sockets, no descriptor left), 0 otherwise.
  int32_t failure = 0;
  int32_t status = 0;     // the record's status; unset without a reply
  uint32_t address = 0;   // the answering host, network byte order
  int32_t roundTrip = 0;  // milliseconds
  uint8_t ttl = 0;
  // The reply data up to its first zero byte, or "Unknown" when the 330
  // bytes hold none.
  std::string data;
};

}  // namespace nw
