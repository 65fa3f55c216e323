/*
 * Puts the SOCKS5 header on outgoing datagrams and takes it off incoming ones. Wrap redirects the
 * datagram to the relay, and Unwrap reports where the payload starts. The relay counts as standing
 * only while the controlling TCP object exists and is connected.
 */
#include "socks/Socks5UdpRelay.h"

#include "norvane5/nwTCP.h"
#include "platform/win.h"
#include "socks/Reply.h"

#include <algorithm>
#include <string>

namespace nw::socks {

namespace {

constexpr uint8_t kIPv4 = 1;
constexpr std::size_t kFrag = 2;
// The longest header there is: 4 bytes, a name's length byte, 255
// characters, the port.
constexpr std::size_t kLongestHeader = 4 + 1 + 255 + 2;

bool SameEnd(const SocketAddress& a, const SocketAddress& b) {
  return HostText(a) == HostText(b) && PortOf(a) == PortOf(b);
}

}  // namespace

bool Socks5UdpRelay::Stands() const {
  const auto control = control_.lock();
  return control && control->State() == sckTCPConnected;
}

ByteArray Socks5UdpRelay::Wrap(const SocketAddress& target, const ByteArray& data, SocketAddress& to) const {
  const uint32_t address = win::inet_addr(HostText(target).c_str());  // network order
  // The brace list keeps the zero bytes, where a C string would end at the first.
  std::string header{0, 0, 0, static_cast<char>(kIPv4)};
  header.append(reinterpret_cast<const char*>(&address), sizeof address);
  // The address is already in network order, but the port is split here: 5060 goes out as 0x13,
  // 0xC4.
  AppendPort(header, static_cast<uint16_t>(PortOf(target)));
  ByteArray datagram;
  datagram.reserve(header.size() + data.size());
  datagram.assign(header.begin(), header.end());
  datagram.insert(datagram.end(), data.begin(), data.end());
  to = relay_;
  return datagram;
}

int32_t Socks5UdpRelay::Unwrap(const SocketAddress& from, const ByteArray& bytes, int32_t length,
                               SocketAddress& sender) const {
  if (!SameEnd(from, relay_) || length < 0) return -1;
  // The header has the shape of a reply: DecodeSocks5 reads its address.
  const auto end = std::min(static_cast<std::size_t>(length), std::min(bytes.size(), kLongestHeader));
  // Copies no more than the longest header, so a large payload is not duplicated just to be
  // decoded.
  const ByteArray head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
  const Socks5Reply r = DecodeSocks5(head);
  // The size test must come first, as it guards the read of FRAG, which DecodeSocks5 leaves out of
  // its result.
  if (head.size() <= kFrag || head[kFrag] != 0 || r.addressType != kIPv4 || !r.complete) return -1;
  sender = AddressOf(r.address, r.port);
  // For IPv4 this is 10, so a 30-byte datagram carries 20 payload bytes from offset 10.
  return static_cast<int32_t>(ReplyLength(ReplyKind::Socks5, head));
}

}  // namespace nw::socks
