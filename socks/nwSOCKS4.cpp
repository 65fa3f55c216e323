// nwSOCKS4: properties, the routing of the TCP object's events, the local
// resolution of a target name, the request and the proxy's replies. The
// attachment, the error step and the resets are the proxy core's.
#include "socks/Socks4Client.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwDNS.h"
#include "norvane5/nwTCP.h"
#include "platform/win.h"
#include "socks/SocksTexts.h"

#include <utility>


namespace {

constexpr int32_t kVersion = 4;
constexpr uint8_t kGranted = 90;

// SOCKS4 in the shared steps: 12014 without close for a held TCP object,
// 12005 for a proxy gone silent, and a closing error resets only through
// the Closed that follows.
constexpr nw::proxy::Protocol kSocks4{kVersion, 12014, false, 12005, false};

// RemotePort as the request carries it: -1 when it names no port (an
// empty text, an unknown service, a number outside 0 to 65535 or beyond
// 32 bits); the looked-up number otherwise.
int32_t LookUpPort(const std::string& text, int32_t& looked) {
  try {
    looked = nw::PortFromService(text, "TCP");
  } catch (const nw::RuntimeError&) {
    looked = -1;
  }
  return looked >= 0 && looked <= 65535 ? looked : -1;
}

}  // namespace

std::shared_ptr<nwSOCKS4> nwSOCKS4::New() {
  std::shared_ptr<nwSOCKS4> socks(new nwSOCKS4());
  socks->impl_->Owner(socks);
  return socks;
}

nwSOCKS4::nwSOCKS4() : impl_(std::make_unique<nw::Socks4Client>(*this)) {}

nwSOCKS4::~nwSOCKS4() = default;

nw::Socks4Client::Socks4Client(nwSOCKS4& q) : ProxyCore(kSocks4), owner(q), resolver_(nwDNS::New()) {
  PassesOnTo(q.Successful, q.DataArrival, q.RawDataStream);
}

nw::Socks4Client::~Socks4Client() {
  CancelResolution();
  resolver_.reset();
}

// ------------------------------------------------------------- properties --

std::string nwSOCKS4::RemoteHost() const { return impl_->RemoteHost(); }
void nwSOCKS4::RemoteHost(const std::string& value) { impl_->RemoteHost(value); }
std::string nwSOCKS4::RemoteHostIP() const { return impl_->RemoteHostIP(); }
nw::Boolean nwSOCKS4::RemoteResolve() const { return impl_->remoteResolve; }
void nwSOCKS4::RemoteResolve(nw::Boolean value) { impl_->remoteResolve = value; }
std::string nwSOCKS4::RemotePort() const { return impl_->remotePort; }
void nwSOCKS4::RemotePort(const std::string& value) { impl_->remotePort = value; }
std::string nwSOCKS4::UserName() const { return impl_->userName; }
void nwSOCKS4::UserName(const std::string& value) { impl_->userName = value; }
nw::Boolean nwSOCKS4::Use() const { return impl_->Use(); }
void nwSOCKS4::Use(nw::Boolean value) { impl_->Use(value); }
nwSOCKS4Method nwSOCKS4::Method() const { return impl_->method; }
void nwSOCKS4::Method(nwSOCKS4Method value) { impl_->Method(value); }
int32_t nwSOCKS4::LastErrorCode() { return impl_->TakeLastErrorCode(); }
std::string nwSOCKS4::LastErrorString() { return impl_->TakeLastErrorString(); }
std::string nwSOCKS4::SOCKS4BindedPort() const { return impl_->bindedPort; }
std::string nwSOCKS4::SOCKS4RemoteHost() const { return impl_->remoteHostReported; }
std::string nwSOCKS4::SOCKS4LocalPort() const { return impl_->localPort; }
int32_t nwSOCKS4::HandshakeTimeOut() const { return impl_->handshakeTimeOut; }
void nwSOCKS4::HandshakeTimeOut(int32_t value) { impl_->handshakeTimeOut = value; }

void nw::Socks4Client::Method(nwSOCKS4Method value) {
  if (value == method) return;
  auto self = Hold();
  method = value;
  if (auto tcp = Tcp()) tcp->wsClose();
}

// ---------------------------------------------------------------- methods --

void nwSOCKS4::UseTCP(const std::shared_ptr<nwTCP>& lSo) { impl_->UseTCP(lSo); }
void nwSOCKS4::ReleaseTCP() { impl_->ReleaseTCP(); }
void nwSOCKS4::ClearLastError() { impl_->ClearLastError(); }

// ---------------------------------------------- what the proxy core asks --

std::string nw::Socks4Client::ErrorText(int32_t code) const { return nw::socks::Socks4ErrorText(code); }

void nw::Socks4Client::RaiseErrorEvent() {
  // The stored pair itself: a handler's change to its arguments changes it.
  nw::Raise(owner.SOCKS4Error, lastErrorCode_, lastErrorString_);
}

void nw::Socks4Client::ResetProtocol() {
  CancelResolution();
  phase_ = Phase::NothingSent;
  bindedPort = remoteHostReported = localPort = "-1";
  reply_.Clear();
}

void nw::Socks4Client::CancelResolution() {
  if (!resolving_ || !resolver_) return;
  resolving_ = false;
  resolver_->CancelDNS();
}

// ------------------------------------------------ the TCP object's events --

void nw::Socks4Client::TcpConnected() {
  if (!BeginConnection()) return;
  CancelResolution();
  phase_ = Phase::NothingSent;
  reply_.Clear();
  ConnectedSteps();
}

void nw::Socks4Client::TcpClosed() {
  EndOfConnection();
  CancelResolution();
  // After an error that closed, the connection's end has been told.
  if (Use() && phase_ != Phase::NothingSent && !Ended()) {
    const bool awaiting =
        phase_ == Phase::RequestSent || (method == nwSOCKS4Bind && phase_ != Phase::SecondReply);
    if (awaiting && !reply_.Empty()) {
      RaiseError(12005, false);  // a reply half sent
    } else if (phase_ == Phase::RequestSent) {
      RaiseError(12004, false);
    }
  }
  Reset();
}

void nw::Socks4Client::TcpError(int32_t& ErrNumber, std::string& /*ErrStr*/) {
  if (ErrNumber == 10061) {
    RaiseError(12011, true);
  } else if (ErrNumber == 11001) {
    RaiseError(12012, true);
  }
}

// ------------------------------------------------------------ the request --

void nw::Socks4Client::ConnectedSteps() {
  if (userName.find('\0') != std::string::npos) {
    RaiseError(12015, true);
    return;
  }
  // SOCKS4a: the name goes to the proxy, which resolves it.
  const bool byName = remoteResolve && RemoteHostIP().empty() && !RemoteHost().empty();
  if (byName && RemoteHost().find('\0') != std::string::npos) {
    RaiseError(12001, true);
    return;
  }
  if (RemoteHostIP().empty() && !byName) {
    if (RemoteHost().empty()) {
      RaiseError(12001, true);
      return;
    }
    // The request follows from DNSSingleJobDone, which may even run inside
    // DNS, as that lets pending messages run.
    resolving_ = true;
    std::string host = RemoteHost();
    std::weak_ptr<nwNotifyDNS> receiver = owner.weak_from_this();
    if (resolver_->DNS(host, receiver) == -1) resolving_ = false;
    return;
  }
  int32_t looked = -1;
  const int32_t port = LookUpPort(remotePort, looked);
  remotePort = std::to_string(looked);
  if (port == -1) {
    RaiseError(12002, true);
    return;
  }
  if (!Tcp()) return;
  std::string request{static_cast<char>(kVersion), method == nwSOCKS4Connect ? '\1' : '\2'};
  nw::socks::AppendPort(request, static_cast<uint16_t>(port));
  // 0.0.0.1 (no address, as SOCKS4a marks a request that names its host).
  const uint32_t address = byName ? win::htonl(1) : win::inet_addr(RemoteHostIP().c_str());  // network order
  request.append(reinterpret_cast<const char*>(&address), sizeof address);
  request += userName;
  request += '\0';
  if (byName) {
    request += RemoteHost();
    request += '\0';
  }
  phase_ = Phase::RequestSent;
  Send(request);
}

void nwSOCKS4::DNSSingleJobDone(int32_t& /*jhWnd*/, std::string& /*phName*/, std::string& /*hName*/,
                                std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                                nw::Boolean& rError, int32_t& /*rErrorCode*/,
                                std::string& /*rErrorDescription*/) {
  auto self = weak_from_this().lock();
  if (!self) return;  // being destroyed
  impl_->DNSSingleJobDone(rCancelled, rError, hIP);
}

void nw::Socks4Client::DNSSingleJobDone(nw::Boolean& rCancelled, nw::Boolean& rError, std::string& hIP) {
  if (rCancelled && !rError) return;
  resolving_ = false;
  // An answer without an address (0.0.0.0) would only start the same
  // resolution again.
  if (rError || hIP.empty()) {
    RaiseError(12001, true);
    return;
  }
  ResolvedHostIP(hIP);
  ConnectedSteps();
}

// ------------------------------------------------------------ the replies --

void nw::Socks4Client::Negotiate(nw::proxy::Arrival& in) {
  if (!Use()) Reset();
  EachStep([&] {
    if (!Use()) {
      in.PassOn(owner.DataArrival, owner.RawDataStream);
      return false;
    }
    if (phase_ == Phase::NothingSent) {
      // Nothing asked yet (the target's name may still be resolving).
      if (!in.TakeAll().empty()) RaiseError(12003, true);
      return false;
    }
    const bool second = phase_ != Phase::RequestSent;
    if (second && (method != nwSOCKS4Bind || phase_ == Phase::SecondReply)) {
      in.PassOn(owner.DataArrival, owner.RawDataStream);
      return false;
    }
    reply_.Expect(nw::socks::ReplyKind::Socks4);
    if (!in.Fill(reply_)) return false;
    const nw::ByteArray reply = reply_.Take();
    if (!second) {
      phase_ = Phase::FirstReply;
      HandshakeDone();
      if (method == nwSOCKS4Connect) {
        gDecode(reply);
      } else {
        gBDe(reply);
      }
    } else {
      phase_ = Phase::SecondReply;
      gReadPeer(reply);
    }
    return true;
  });
}

bool nw::Socks4Client::Granted(uint8_t code) {
  if (code == kGranted) return true;
  // CD 91 to 93 are the proxy's refusals, 12006 to 12008; any other is no
  // SOCKS4 reply.
  RaiseError(code >= 91 && code <= 93 ? 12006 + (code - 91) : 12005, true);
  return false;
}

void nw::Socks4Client::gDecode(const nw::ByteArray& reply) {
  if (!Granted(nw::socks::DecodeSocks4(reply).code)) return;
  ClearErrorState();
  Raise(owner.Successful);
}

void nw::Socks4Client::gBDe(const nw::ByteArray& reply) {
  const nw::socks::Socks4Reply r = nw::socks::DecodeSocks4(reply);
  if (!Granted(r.code)) return;
  bindedPort = std::to_string(r.port);
  ClearErrorState();
  Raise(owner.SuccessfulBind);
}

void nw::Socks4Client::gReadPeer(const nw::ByteArray& reply) {
  const nw::socks::Socks4Reply r = nw::socks::DecodeSocks4(reply);
  if (!Granted(r.code)) return;
  ClearErrorState();
  localPort = std::to_string(r.port);
  if (!nw::IsDottedIP(r.address)) {
    RaiseError(12010, true);
    return;
  }
  remoteHostReported = r.address;
  Raise(owner.SOCKSHostConnected);
}
