// nwUDP through a relay: the hook a SOCKS5 association sets, and the
// receive of a datagram while it is set -- only the relay's datagrams come
// in, unwrapped, with their real sender.
#include "norvane5/nwUDP.h"
#include "runtime/Raise.h"
#include "udp/UdpSocket.h"

#include "core/nwBuffer.h"

#include <utility>

namespace nw {

void UdpInternals::Relay(nwUDP& udp, std::weak_ptr<const DatagramRelay> relay) {
  udp.impl_->relay = std::move(relay);
}

void UdpInternals::Unrelay(nwUDP& udp, const DatagramRelay* relay) {
  std::weak_ptr<const DatagramRelay>& held = udp.impl_->relay;
  if (const auto current = held.lock(); !current || current.get() == relay) held.reset();
}

std::shared_ptr<const DatagramRelay> UdpSocket::StandingRelay() {
  auto via = relay.lock();
  if (via && via->Stands()) return via;
  relay.reset();
  return nullptr;
}

// Delivered as a direct datagram of the payload's length would be: the
// array one spare zero longer, DataArrival and bAmount with that length. A
// datagram dropped (not the relay's, a fragment, unreadable) raises
// nothing; a receive that fails is reported as always, but without the
// DataArrival a direct one still raises: there is no payload to count.
void UdpSocket::ReadRelayed(const DatagramRelay& via, int32_t socket, int32_t count) {
  Datagram d;
  if (!Receive(socket, count, d)) return;
  SocketAddress sender{};
  const int32_t header = via.Unwrap(d.from, d.bytes, d.length, sender);
  if (header < 0 || header > d.length) {
    Buffer().Recycle(std::move(d.bytes));
    return;
  }
  d.bytes.erase(d.bytes.begin(), d.bytes.begin() + header);
  d.length -= header;
  d.bytes.resize(static_cast<std::size_t>(d.length) + 1);
  d.from = sender;
  if (!useBuffer) {
    HandOut(d, d.length);
    return;
  }
  int32_t BytesTotal = d.length;
  if (Keep(d)) nw::Raise(owner().DataArrival, BytesTotal);
}

}  // namespace nw
