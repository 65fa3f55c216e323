// The replies of a SOCKS proxy as bytes: how long each one is, judged from
// its first bytes, gathered across arrivals, and its fields read without
// ever reaching past the bytes there are. Nothing here knows about objects,
// sockets or events, so replies can be fed to it straight.
#pragma once

#include "norvane5/ByteArray.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nw::socks {

enum class ReplyKind {
  Selection,  // SOCKS5 method selection: VER METHOD
  Status,     // RFC 1929 status: VER STATUS
  Socks5,     // SOCKS5 reply: VER REP RSV ATYP BND.ADDR BND.PORT
  Socks4,     // SOCKS4 reply: VN CD DSTPORT(2) DSTIP(4)
};

// The length of a reply of this kind whose first bytes are `bytes`, as far
// as they tell: while they do not yet tell, a length larger than what is
// there. A SOCKS5 reply is 10 bytes for an IPv4 address, 22 for IPv6, 7
// plus the length byte for a name; with an address type it does not know
// the reply ends after its 4 header bytes (no field behind can be found).
std::size_t ReplyLength(ReplyKind kind, const ByteArray& bytes);

// One reply gathered from the arrivals it came in.
class ReplyAssembler {
 public:
  // The kind of the reply to gather; a change of kind drops what was there.
  void Expect(ReplyKind kind);
  // How many bytes the reply still needs to be complete.
  std::size_t Missing() const;
  bool Complete() const { return Missing() == 0; }
  bool Empty() const { return bytes_.empty(); }
  // At most Missing() bytes; anything beyond is not taken.
  void Append(const ByteArray& more);
  // The reply gathered so far; the assembler starts again empty.
  ByteArray Take();
  void Clear() { bytes_.clear(); }

 private:
  ReplyKind kind_ = ReplyKind::Selection;
  ByteArray bytes_;
};

// The fields of a SOCKS5 reply (the reply to a request and the second
// reply of a BIND).
struct Socks5Reply {
  uint8_t version = 0;
  uint8_t code = 0;         // REP
  uint8_t addressType = 0;  // ATYP
  std::string address;      // dotted text for address type 1, IPv6 text for 4
  int32_t port = -1;        // BND.PORT; -1 when the reply has none
  // Every field the address type asks for is there (always, for a reply
  // that ReplyAssembler completed with a known address type).
  bool complete = false;
};
// A reply shorter than 4 bytes reads as version 0, which no step accepts.
Socks5Reply DecodeSocks5(const ByteArray& reply);

// The fields of a SOCKS4 reply.
struct Socks4Reply {
  uint8_t version = 0;  // VN, which no step examines
  uint8_t code = 0;     // CD
  int32_t port = -1;    // DSTPORT
  std::string address;  // DSTIP as dotted text
  bool complete = false;  // exactly 8 bytes
};
Socks4Reply DecodeSocks4(const ByteArray& reply);

// A port as requests carry it: two bytes, high byte first. Messages to the
// proxy are text, one character per byte.
void AppendPort(std::string& message, uint16_t port);

}  // namespace nw::socks
