// nwSOCKS5: the UDP association -- which UDP object the request asks a
// relay for, what the request names, and the relay's hook on the UDP
// object from the granted reply until the association ends.
#include "socks/Socks5Client.h"

#include "core/SocketAddress.h"
#include "norvane5/nwTCP.h"
#include "norvane5/nwUDP.h"
#include "platform/win.h"
#include "socks/Reply.h"
#include "socks/Socks5UdpRelay.h"

namespace {

constexpr char kAssociate = 3;
constexpr char kIPv4 = 1;

}  // namespace

nw::Socks5Client::~Socks5Client() { EndAssociation(); }

char nw::Socks5Client::Command() const {
  if (associates_) return kAssociate;
  return method == nwSOCKS5Connect ? '\1' : '\2';
}

void nw::Socks5Client::AssociateUDP(const std::shared_ptr<nwUDP>& udp) {
  if (!udp || (associates_ && udp_.lock() == udp)) return;
  auto self = Hold();
  EndAssociation();
  associates_ = true;
  udp_ = udp;
  if (Attached()) CloseAndReset();
}

void nw::Socks5Client::ReleaseUDP() {
  if (!associates_) return;
  auto self = Hold();
  EndAssociation();
  associates_ = false;
  udp_.reset();
  if (Attached()) CloseAndReset();
}

void nw::Socks5Client::EndAssociation() {
  if (!relay_) return;
  if (const auto udp = udp_.lock()) UdpInternals::Unrelay(*udp, relay_.get());
  relay_.reset();
}

// DST.ADDR 0.0.0.0 (the UDP object listens on every local address, and the
// proxy sees the client's address on this connection) and DST.PORT the
// UDP object's bound port, 0 while it has none.
void nw::Socks5Client::AppendAssociateTarget(std::string& message) const {
  int32_t port = 0;
  SocketAddress local{};
  if (const auto udp = udp_.lock(); udp && udp->SocketHandle() != -1 && LocalAddress(udp->SocketHandle(), local)) {
    port = PortOf(local);
  }
  message += kIPv4;
  message.append(4, '\0');
  socks::AppendPort(message, static_cast<uint16_t>(port));
}

// The relay is BND.ADDR:BND.PORT; an unspecified address (0.0.0.0) is the
// proxy's own. A relay named by a name cannot be reached without a look-up
// of its own: 11210 with close, as for any reply the object cannot use.
bool nw::Socks5Client::StartAssociation(const std::string& address, int32_t port) {
  std::string host = address;
  if (host == "0.0.0.0") {
    SocketAddress proxy{};
    const auto tcp = Tcp();
    host = tcp && PeerAddress(tcp->SocketHandle(), proxy) ? HostText(proxy) : std::string();
  }
  if (!IsDottedIP(host)) {
    RaiseError(11210, true);
    return false;
  }
  relay_ = std::make_shared<socks::Socks5UdpRelay>(AddressOf(host, port), Tcp());
  if (const auto udp = udp_.lock()) UdpInternals::Relay(*udp, relay_);
  return true;
}
