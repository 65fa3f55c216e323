// The way a UDP object's datagrams can be made to pass through a relay
// instead of going straight to their targets (a SOCKS5 UDP association,
// socks/): the relay says where a datagram goes and in what wrapping, and
// which received datagrams are its own and whom they are from. The UDP
// object keeps a weak reference only: a relay that has gone leaves it
// sending and receiving directly again.
#pragma once

#include "core/SocketAddress.h"
#include "norvane5/ByteArray.h"

#include <cstdint>
#include <memory>

class nwUDP;

namespace nw {

class DatagramRelay {
 public:
  // False once the relay has ended without being taken off (the
  // connection that holds it has gone): the datagrams go directly again.
  virtual bool Stands() const = 0;
  // The datagram `data` for `target`, as it goes out, and where to.
  virtual ByteArray Wrap(const SocketAddress& target, const ByteArray& data, SocketAddress& to) const = 0;
  // A datagram of `length` bytes received from `from`: how many bytes in
  // front of its payload belong to the relay, with `sender` set to whom
  // the payload is from; -1 when the datagram is to be dropped.
  virtual int32_t Unwrap(const SocketAddress& from, const ByteArray& bytes, int32_t length,
                         SocketAddress& sender) const = 0;

 protected:
  ~DatagramRelay() = default;
};

// Reaches the relay of a UDP object, which has no public member for it.
struct UdpInternals {
  static void Relay(nwUDP& udp, std::weak_ptr<const DatagramRelay> relay);
  // Back to direct sending, unless another relay has taken over meanwhile.
  static void Unrelay(nwUDP& udp, const DatagramRelay* relay);
};

}  // namespace nw
