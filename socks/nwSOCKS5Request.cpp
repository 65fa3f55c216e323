// nwSOCKS5: the CONNECT or BIND request and the proxy's replies to it.
#include "socks/Socks5Client.h"

#include "core/Helpers.h"
#include "platform/win.h"
#include "socks/Reply.h"

#include <optional>

namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kIPv4 = 1;
constexpr uint8_t kDomainName = 3;
constexpr std::size_t kMaxName = 255;  // one length byte

// A granted or second reply that can be read (version 5, complete, with an
// IPv4 address or a name) gives its BND.ADDR and BND.PORT; a name leaves
// both as they were. False when the reply cannot be read.
bool ReadBound(const nw::socks::Socks5Reply& r, std::string& address, std::string& port) {
  const bool readable =
      r.version == kVersion && r.complete && (r.addressType == kIPv4 || r.addressType == kDomainName);
  if (!readable) return false;
  if (r.addressType == kIPv4) {
    address = r.address;
    port = std::to_string(r.port);
  }
  return true;
}

// The code of a failure reply's REP.
int32_t FailureCode(uint8_t rep) { return rep <= 8 ? 11210 + rep : 11219; }

}  // namespace


// The callers set RequestSent before coming here. The message is built whole and sent once at the
// end, so a bad host or port raises its error with no part of the request on the wire.
void nw::Socks5Client::gSendHostInfo() {
  if (level_ < Level::RequestSent) return;
  Debug("SOCKS5 ready for host info");
  std::string message{static_cast<char>(kVersion), Command(), '\0'};
  if (associates_) {
    AppendAssociateTarget(message);
    Send(message);
    return;
  }
  if (nw::IsDottedIP(RemoteHostIP())) {
    const uint32_t address = win::inet_addr(RemoteHostIP().c_str());  // network order
    message += static_cast<char>(kIPv4);
    message.append(reinterpret_cast<const char*>(&address), sizeof address);
  } else {
    // A host that is not a dotted address goes to the proxy as a name, with its length in one
    // byte: "host" becomes 3, 4, h, o, s, t.
    if (RemoteHost().size() > kMaxName || RemoteHost().find('\0') != std::string::npos) {
      RaiseError(11222, true);
      return;
    }
    message += static_cast<char>(kDomainName);
    message += static_cast<char>(RemoteHost().size());
    message += RemoteHost();
  }
  const std::optional<uint16_t> port = nw::ReadDecimalPort(remotePort);
  if (!port) {
    RaiseError(11223, true);
    return;
  }
  nw::socks::AppendPort(message, *port);
  Send(message);
}

void nw::Socks5Client::RequestReply(const nw::ByteArray& reply) {
  Debug("SOCKS5 sent reply after sending host information");
  // Only the reply code is looked at here. Version, completeness and address type are checked
  // later by ReadBound, so a reply with code 0 can still end in 11210.
  if (nw::socks::DecodeSocks5(reply).code == 0) {
    level_ = Level::Granted;
    Debug("SOCKS5 successfully connected to host");
    gDecodeHost(reply);
  } else {
    Debug("SOCKS5 returned error");
    level_ = Level::RequestFailed;
    gDecodeError(reply);
  }
}

void nw::Socks5Client::gDecodeHost(const nw::ByteArray& reply) {
  if (level_ < Level::Granted) return;
  if (!DebugSurvives("SOCKS5 returned host information, [parsing]")) return;
  const nw::socks::Socks5Reply r = nw::socks::DecodeSocks5(reply);
  if (!ReadBound(r, usedAddress, usedPort)) {
    RaiseError(11210, true);
    return;
  }
  // The relay must be in place before Successful is raised, as a handler may start sending at
  // once. On false StartAssociation has already raised the error.
  if (associates_ && !StartAssociation(r.address, r.port)) return;
  HandshakeDone();
  if (!Binds()) {
    Raise(owner.Successful);
    return;
  }
  Raise(owner.SuccessfulBind);
  level_ = Level::BindListening;
  Debug("SOCKS5 binded random port");
}

void nw::Socks5Client::gDecodeError(const nw::ByteArray& reply) {
  if (level_ < Level::RequestSent) return;
  const nw::socks::Socks5Reply r = nw::socks::DecodeSocks5(reply);
  // With another version the code byte has no agreed meaning, so it is not translated. Otherwise
  // code 5 gives 11215, and 9 or more gives 11219.
  RaiseError(r.version != kVersion ? 11210 : FailureCode(r.code), true);
}

void nw::Socks5Client::gDecodeListen(const nw::ByteArray& reply) {
  if (!DebugSurvives("SOCKS5 notified of 3RD incoming connection")) return;
  const nw::socks::Socks5Reply r = nw::socks::DecodeSocks5(reply);
  // A reply of another version skips this branch whatever its code, and is turned down by
  // ReadBound below with 11210.
  if (r.version == kVersion && r.code != 0) {
    RaiseError(FailureCode(r.code), true);
    return;
  }
  if (!ReadBound(r, remoteHostReported, remotePortReported)) {
    RaiseError(11210, true);
    return;
  }
  Raise(owner.SOCKS5HostConnected);
}
