#include "socks/Reply.h"

#include "core/SocketAddress.h"

#include <algorithm>

namespace nw::socks {

namespace {

constexpr std::size_t kSocks5Header = 4;  // VER REP RSV ATYP
constexpr std::size_t kPortSize = 2;

std::size_t Socks5Length(const ByteArray& bytes) {
  if (bytes.size() < kSocks5Header) return kSocks5Header;
  switch (bytes[3]) {
    case 1:
      return kSocks5Header + 4 + kPortSize;
    case 4:
      return kSocks5Header + 16 + kPortSize;
    case 3:
      if (bytes.size() < kSocks5Header + 1) return kSocks5Header + 1;
      return kSocks5Header + 1 + bytes[4] + kPortSize;
    default:
      return kSocks5Header;
  }
}

// Four bytes from `at` as dotted decimal text, each without leading zeros.
std::string Dotted(const ByteArray& bytes, std::size_t at) {
  std::string text;
  for (std::size_t i = at; i < at + 4; ++i) {
    if (i > at) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

// Sixteen bytes from `at` as IPv6 text in the compressed form (an
// IPv4-mapped one as dotted IPv4).
std::string Inet6Text(const ByteArray& bytes, std::size_t at) {
  uint8_t address[16];
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, address);
  return HostText(MakeAddress6(address, 0));
}

int32_t PortAt(const ByteArray& bytes, std::size_t at) { return bytes[at] << 8 | bytes[at + 1]; }

}  // namespace

std::size_t ReplyLength(ReplyKind kind, const ByteArray& bytes) {
  switch (kind) {
    case ReplyKind::Selection:
    case ReplyKind::Status:
      return 2;
    case ReplyKind::Socks4:
      return 8;
    case ReplyKind::Socks5:
      return Socks5Length(bytes);
  }
  return 0;
}

void ReplyAssembler::Expect(ReplyKind kind) {
  if (kind != kind_) bytes_.clear();
  kind_ = kind;
}

std::size_t ReplyAssembler::Missing() const {
  const std::size_t length = ReplyLength(kind_, bytes_);
  return length > bytes_.size() ? length - bytes_.size() : 0;
}

void ReplyAssembler::Append(const ByteArray& more) {
  // Added in steps: a SOCKS5 reply's length shows only once its address
  // type (and a name's length byte) is in.
  std::size_t at = 0;
  while (at < more.size()) {
    const std::size_t take = std::min(Missing(), more.size() - at);
    if (take == 0) return;
    bytes_.insert(bytes_.end(), more.begin() + static_cast<std::ptrdiff_t>(at),
                  more.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
  }
}

ByteArray ReplyAssembler::Take() {
  ByteArray reply;
  reply.swap(bytes_);
  return reply;
}

Socks5Reply DecodeSocks5(const ByteArray& reply) {
  Socks5Reply r;
  if (reply.size() < kSocks5Header) return r;
  r.version = reply[0];
  r.code = reply[1];
  r.addressType = reply[3];
  // An address type without a known length has no fields to read.
  const bool known = r.addressType == 1 || r.addressType == 3 || r.addressType == 4;
  const std::size_t length = Socks5Length(reply);
  r.complete = known && reply.size() >= length;
  if (!r.complete) return r;
  if (r.addressType == 1) r.address = Dotted(reply, kSocks5Header);
  if (r.addressType == 4) r.address = Inet6Text(reply, kSocks5Header);
  r.port = PortAt(reply, length - kPortSize);
  return r;
}

Socks4Reply DecodeSocks4(const ByteArray& reply) {
  Socks4Reply r;
  if (reply.size() >= 2) {
    r.version = reply[0];
    r.code = reply[1];
  }
  r.complete = reply.size() == 8;
  if (!r.complete) return r;
  r.port = PortAt(reply, 2);
  r.address = Dotted(reply, 4);
  return r;
}

void AppendPort(std::string& message, uint16_t port) {
  message += static_cast<char>(port >> 8);
  message += static_cast<char>(port & 0xFF);
}

}  // namespace nw::socks
