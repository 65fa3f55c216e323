// The relay of a SOCKS5 UDP association (RFC 1928, section 7) as the UDP
// object's datagrams see it: each one goes to the relay behind the header
// RSV RSV FRAG ATYP DST.ADDR DST.PORT, and only the relay's datagrams come
// in, their header taken off and its address as their sender.
#pragma once

#include "core/SocketAddress.h"
#include "udp/DatagramRelay.h"

#include <cstdint>
#include <memory>
#include <utility>

class nwTCP;

namespace nw::socks {

class Socks5UdpRelay final : public DatagramRelay {
 public:
  // `control`: the TCP object whose connection holds the association.
  Socks5UdpRelay(const SocketAddress& relay, std::weak_ptr<nwTCP> control)
      : relay_(relay), control_(std::move(control)) {}

  // The TCP object may go without a Closed the SOCKS5 object would hear.
  bool Stands() const override;

  // ATYP 1: the target as the UDP object resolved it.
  ByteArray Wrap(const SocketAddress& target, const ByteArray& data, SocketAddress& to) const override;
  // Dropped: a datagram from anyone but the relay, a fragment (FRAG not
  // 0), a header too short for its address, and an address that is not
  // IPv4 (a name or IPv6 would not fit the sender's dotted text).
  int32_t Unwrap(const SocketAddress& from, const ByteArray& bytes, int32_t length,
                 SocketAddress& sender) const override;

 private:
  SocketAddress relay_;
  std::weak_ptr<nwTCP> control_;
};

}  // namespace nw::socks
