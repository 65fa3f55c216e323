// nwSOCKS4: properties, attachment, the routing of the TCP object's events,
// the error step, the local resolution of a target name, the request and
// the proxy's replies.
#include "norvane5/nwSOCKS4.h"

#include "core/Helpers.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwDNS.h"
#include "norvane5/nwTCP.h"
#include "platform/win.h"
#include "socks/Arrival.h"
#include "socks/Attachment.h"
#include "socks/HandshakeTimer.h"
#include "socks/Reply.h"
#include "socks/SocksTexts.h"

#include <utility>

namespace {

constexpr int32_t kVersion = 4;
constexpr uint8_t kGranted = 90;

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

std::shared_ptr<nwSOCKS4> nwSOCKS4::New() { return std::shared_ptr<nwSOCKS4>(new nwSOCKS4()); }

nwSOCKS4::nwSOCKS4()
    : hTCP_(std::make_unique<nw::socks::Attachment>()),
      reply_(std::make_unique<nw::socks::ReplyAssembler>()),
      handshake_(nw::socks::HandshakeTimer::New()),
      resolver_(nwDNS::New()) {}

nwSOCKS4::~nwSOCKS4() {
  hTCP_->Release();
  CancelResolution();
  resolver_.reset();
}

// ------------------------------------------------------------- properties --

std::string nwSOCKS4::RemoteHost() const { return remoteHost_; }
void nwSOCKS4::RemoteHost(const std::string& value) {
  if (value == remoteHost_) return;
  remoteHostIP_ = nw::IsDottedIP(value) ? value : std::string();
  remoteHost_ = value;
}
std::string nwSOCKS4::RemoteHostIP() const { return remoteHostIP_; }
std::string nwSOCKS4::RemotePort() const { return remotePort_; }
void nwSOCKS4::RemotePort(const std::string& value) { remotePort_ = value; }
std::string nwSOCKS4::UserName() const { return userName_; }
void nwSOCKS4::UserName(const std::string& value) { userName_ = value; }
nw::Boolean nwSOCKS4::Use() const { return use_; }

void nwSOCKS4::Use(nw::Boolean value) {
  if (value == use_) return;
  auto self = Hold();
  use_ = value;
  if (auto tcp = hTCP_->Tcp()) tcp->wsClose();
  Reset();
}

nwSOCKS4Method nwSOCKS4::Method() const { return method_; }

void nwSOCKS4::Method(nwSOCKS4Method value) {
  if (value == method_) return;
  auto self = Hold();
  method_ = value;
  if (auto tcp = hTCP_->Tcp()) tcp->wsClose();
}

int32_t nwSOCKS4::LastErrorCode() { return std::exchange(lastErrorCode_, 0); }

std::string nwSOCKS4::LastErrorString() {
  std::string text = lastErrorString_;
  if (!lastErrorString_.empty()) lastErrorString_ = "No Error";
  return text;
}

std::string nwSOCKS4::SOCKS4BindedPort() const { return bindedPort_; }
std::string nwSOCKS4::SOCKS4RemoteHost() const { return remoteHostReported_; }
std::string nwSOCKS4::SOCKS4LocalPort() const { return localPort_; }
int32_t nwSOCKS4::HandshakeTimeOut() const { return handshakeTimeOut_; }
void nwSOCKS4::HandshakeTimeOut(int32_t value) { handshakeTimeOut_ = value; }

// ---------------------------------------------------------------- methods --

void nwSOCKS4::UseTCP(const std::shared_ptr<nwTCP>& lSo) {
  if (!lSo) return;
  auto self = Hold();
  if (const int32_t holder = nw::socks::Attachment::HolderVersion(lSo); holder != 0) {
    RaiseError(12014, nw::socks::InUseText(holder), false);
    return;
  }
  ReleaseTCP();
  Reset();
  ended_ = false;
  hTCP_->Attach(lSo, kVersion, self);
}

void nwSOCKS4::ReleaseTCP() {
  if (!hTCP_->Attached()) return;
  hTCP_->Release();
  handshake_->Stop();
  ++epoch_;
}

void nwSOCKS4::ClearLastError() {
  lastErrorCode_ = 0;
  lastErrorString_ = "No Error";
}

// --------------------------------------------------------- errors, resets --

void nwSOCKS4::RaiseError(int32_t code, bool close) {
  RaiseError(code, nw::socks::Socks4ErrorText(code), close);
}

void nwSOCKS4::RaiseError(int32_t code, const std::string& text, bool close) {
  if (Abandoned()) return;
  if (code != lastRaised_) {
    lastErrorCode_ = code;
    lastErrorString_ = text;
    SOCKS4Error.Raise(lastErrorCode_, lastErrorString_);
  }
  // A repeat is told once, but it ends the connection all the same. No
  // Reset here: when the socket was connected, its Closed resets; a
  // connection that ends without Closed (a reset) passes nothing on either.
  if (close) {
    ended_ = true;
    ++epoch_;
    handshake_->Stop();
    if (auto tcp = hTCP_->Tcp()) tcp->wsClose();
  }
  lastRaised_ = code;
}

void nwSOCKS4::HandshakeExpired() {
  auto self = Hold();
  if (self) RaiseError(12005, true);
}

void nwSOCKS4::Raise(nw::Event<>& event) {
  if (!Abandoned()) event.Raise();
}

void nwSOCKS4::Reset() {
  handshake_->Stop();
  CancelResolution();
  requestSent_ = firstReply_ = secondReply_ = false;
  ClearErrorState();
  bindedPort_ = remoteHostReported_ = localPort_ = "-1";
  reply_->Clear();
  ++epoch_;
}

void nwSOCKS4::ClearErrorState() {
  lastRaised_ = 0;
  ClearLastError();
}

void nwSOCKS4::CancelResolution() {
  if (!resolving_ || !resolver_) return;
  resolving_ = false;
  resolver_->CancelDNS();
}

// ------------------------------------------------ the TCP object's events --

void nwSOCKS4::TcpConnected() {
  ++epoch_;
  ended_ = false;
  if (!use_) {
    Reset();
    return;
  }
  CancelResolution();
  requestSent_ = firstReply_ = secondReply_ = false;
  reply_->Clear();
  lastRaised_ = 0;  // a new connection: its errors are its own
  std::weak_ptr<nwSOCKS4> weak = weak_from_this();
  handshake_->Start(handshakeTimeOut_, [weak] {
    if (auto self = weak.lock()) self->HandshakeExpired();
  });
  ConnectedSteps();
}

void nwSOCKS4::TcpClosed() {
  ++epoch_;
  CancelResolution();
  // After an error that closed, the connection's end has been told.
  if (use_ && requestSent_ && !ended_) {
    const bool awaiting = !firstReply_ || (method_ == nwSOCKS4Bind && !secondReply_);
    if (awaiting && !reply_->Empty()) {
      RaiseError(12005, false);  // a reply half sent
    } else if (!firstReply_) {
      RaiseError(12004, false);
    }
  }
  Reset();
}

void nwSOCKS4::TcpError(int32_t& ErrNumber, std::string& /*ErrStr*/) {
  if (ErrNumber == 10061) {
    RaiseError(12011, true);
  } else if (ErrNumber == 11001) {
    RaiseError(12012, true);
  }
}

void nwSOCKS4::TcpDataArrival(int32_t& BytesTotal) {
  if (!use_) Reset();
  nw::socks::Arrival in(hTCP_->Tcp(), BytesTotal);
  Negotiate(in);
}

void nwSOCKS4::TcpRawDataStream(nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) {
  if (!use_) Reset();
  nw::socks::Arrival in(bReadA, bAmount, IsOOB);
  Negotiate(in);
}

// ------------------------------------------------------------ the request --

void nwSOCKS4::ConnectedSteps() {
  if (userName_.find('\0') != std::string::npos) {
    RaiseError(12015, true);
    return;
  }
  if (remoteHostIP_.empty()) {
    if (remoteHost_.empty()) {
      RaiseError(12001, true);
      return;
    }
    // The request follows from DNSSingleJobDone, which may even run inside
    // DNS, as that lets pending messages run.
    resolving_ = true;
    std::string host = remoteHost_;
    std::weak_ptr<nwNotifyDNS> receiver = std::static_pointer_cast<nwNotifyDNS>(Hold());
    if (resolver_->DNS(host, receiver) == -1) resolving_ = false;
    return;
  }
  int32_t looked = -1;
  const int32_t port = LookUpPort(remotePort_, looked);
  remotePort_ = std::to_string(looked);
  if (port == -1) {
    RaiseError(12002, true);
    return;
  }
  auto tcp = hTCP_->Tcp();
  if (!tcp) return;
  std::string request{static_cast<char>(kVersion), method_ == nwSOCKS4Connect ? '\1' : '\2'};
  nw::socks::AppendPort(request, static_cast<uint16_t>(port));
  const uint32_t address = win::inet_addr(remoteHostIP_.c_str());  // network order
  request.append(reinterpret_cast<const char*>(&address), sizeof address);
  request += userName_;
  request += '\0';
  requestSent_ = true;
  tcp->wsSendData(request, Msg_NORMAL);
}

void nwSOCKS4::DNSSingleJobDone(int32_t& /*jhWnd*/, std::string& /*phName*/, std::string& /*hName*/,
                                std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                                nw::Boolean& rError, int32_t& /*rErrorCode*/,
                                std::string& /*rErrorDescription*/) {
  auto self = Hold();
  if (!self) return;  // being destroyed
  if (rCancelled && !rError) return;
  resolving_ = false;
  // An answer without an address (0.0.0.0) would only start the same
  // resolution again.
  if (rError || hIP.empty()) {
    RaiseError(12001, true);
    return;
  }
  remoteHostIP_ = hIP;
  ConnectedSteps();
}

// ------------------------------------------------------------ the replies --

void nwSOCKS4::Negotiate(nw::socks::Arrival& in) {
  if (ended_) {
    in.TakeAll();
    return;
  }
  const uint64_t epoch = epoch_;
  while (epoch == epoch_ && !Abandoned()) {
    if (!use_) {
      in.PassOn(DataArrival, RawDataStream);
      return;
    }
    if (!requestSent_) {
      // Nothing asked yet (the target's name may still be resolving).
      if (!in.TakeAll().empty()) RaiseError(12003, true);
      return;
    }
    const bool second = firstReply_;
    if (second && (method_ != nwSOCKS4Bind || secondReply_)) {
      in.PassOn(DataArrival, RawDataStream);
      return;
    }
    if (!in.Fill(*reply_, nw::socks::ReplyKind::Socks4)) return;
    const nw::ByteArray reply = reply_->Take();
    if (!second) {
      firstReply_ = true;
      handshake_->Stop();
      if (method_ == nwSOCKS4Connect) {
        gDecode(reply);
      } else {
        gBDe(reply);
      }
    } else {
      secondReply_ = true;
      gReadPeer(reply);
    }
  }
}

bool nwSOCKS4::Granted(uint8_t code) {
  if (code == kGranted) return true;
  // CD 91 to 93 are the proxy's refusals, 12006 to 12008; any other is no
  // SOCKS4 reply.
  RaiseError(code >= 91 && code <= 93 ? 12006 + (code - 91) : 12005, true);
  return false;
}

void nwSOCKS4::gDecode(const nw::ByteArray& reply) {
  if (!Granted(nw::socks::DecodeSocks4(reply).code)) return;
  ClearErrorState();
  Raise(Successful);
}

void nwSOCKS4::gBDe(const nw::ByteArray& reply) {
  const nw::socks::Socks4Reply r = nw::socks::DecodeSocks4(reply);
  if (!Granted(r.code)) return;
  bindedPort_ = std::to_string(r.port);
  ClearErrorState();
  Raise(SuccessfulBind);
}

void nwSOCKS4::gReadPeer(const nw::ByteArray& reply) {
  const nw::socks::Socks4Reply r = nw::socks::DecodeSocks4(reply);
  if (!Granted(r.code)) return;
  ClearErrorState();
  localPort_ = std::to_string(r.port);
  if (!nw::IsDottedIP(r.address)) {
    RaiseError(12010, true);
    return;
  }
  remoteHostReported_ = r.address;
  Raise(SOCKSHostConnected);
}
