// nwSOCKS5: properties, attachment, the routing of the TCP object's events,
// the error step, the arrival loop, the greeting and the username/password
// exchange.
#include "norvane5/nwSOCKS5.h"

#include "core/Helpers.h"
#include "norvane5/nwTCP.h"
#include "socks/Arrival.h"
#include "socks/Attachment.h"
#include "socks/HandshakeTimer.h"
#include "socks/Reply.h"
#include "socks/SocksTexts.h"

#include <optional>
#include <utility>

using nw::socks::ReplyKind;

namespace {

constexpr int32_t kVersion = 5;
constexpr std::size_t kMaxField = 255;  // one length byte

}  // namespace

std::shared_ptr<nwSOCKS5> nwSOCKS5::New() { return std::shared_ptr<nwSOCKS5>(new nwSOCKS5()); }

nwSOCKS5::nwSOCKS5()
    : hTCP_(std::make_unique<nw::socks::Attachment>()),
      reply_(std::make_unique<nw::socks::ReplyAssembler>()),
      handshake_(nw::socks::HandshakeTimer::New()) {
  Reset();
}

nwSOCKS5::~nwSOCKS5() {
  Reset();
  hTCP_->Release();
}

// ------------------------------------------------------------- properties --

std::string nwSOCKS5::RemoteHost() const { return remoteHost_; }
void nwSOCKS5::RemoteHost(const std::string& value) {
  if (value == remoteHost_) return;
  remoteHostIP_ = nw::IsDottedIP(value) ? value : std::string();
  remoteHost_ = value;
}
std::string nwSOCKS5::RemoteHostIP() const { return remoteHostIP_; }
std::string nwSOCKS5::RemotePort() const { return remotePort_; }
void nwSOCKS5::RemotePort(const std::string& value) { remotePort_ = value; }
std::string nwSOCKS5::UserName() const { return userName_; }
void nwSOCKS5::UserName(const std::string& value) { userName_ = value; }
std::string nwSOCKS5::PassWord() const { return passWord_; }
void nwSOCKS5::PassWord(const std::string& value) { passWord_ = value; }
nw::Boolean nwSOCKS5::Use() const { return use_; }

void nwSOCKS5::Use(nw::Boolean value) {
  if (value == use_) return;
  auto self = Hold();
  use_ = value;
  CloseAndReset();
}

nwSOCKS5Method nwSOCKS5::Method() const { return method_; }

void nwSOCKS5::Method(nwSOCKS5Method value) {
  if (value == method_) return;
  auto self = Hold();
  method_ = value;
  if (hTCP_->Attached()) CloseAndReset();
}

int32_t nwSOCKS5::LastErrorCode() { return std::exchange(lastErrorCode_, 0); }

std::string nwSOCKS5::LastErrorString() {
  std::string text = lastErrorString_;
  if (!lastErrorString_.empty()) lastErrorString_ = "No Error";
  return text;
}

std::string nwSOCKS5::SOCKSUsedAddress() const { return usedAddress_; }
std::string nwSOCKS5::SOCKSUsedPort() const { return usedPort_; }
std::string nwSOCKS5::SOCKSRemoteHost() const { return remoteHostReported_; }
std::string nwSOCKS5::SOCKSRemotePort() const { return remotePortReported_; }
int32_t nwSOCKS5::HandshakeTimeOut() const { return handshakeTimeOut_; }
void nwSOCKS5::HandshakeTimeOut(int32_t value) { handshakeTimeOut_ = value; }

// ---------------------------------------------------------------- methods --

void nwSOCKS5::UseTCP(const std::shared_ptr<nwTCP>& lSo) {
  if (!lSo) return;
  auto self = Hold();
  if (const int32_t holder = nw::socks::Attachment::HolderVersion(lSo); holder != 0) {
    RaiseError(11220, nw::socks::InUseText(holder), true);
    return;
  }
  ReleaseTCP();
  Reset();
  ended_ = false;
  hTCP_->Attach(lSo, kVersion, self);
}

void nwSOCKS5::ReleaseTCP() {
  if (!hTCP_->Attached()) return;
  hTCP_->Release();
  handshake_->Stop();
  ++epoch_;
}

void nwSOCKS5::ClearLastError() {
  lastErrorCode_ = 0;
  lastErrorString_ = "No Error";
}

// ------------------------------------------------- errors, resets, sending --

void nwSOCKS5::RaiseError(int32_t code, bool close) {
  RaiseError(code, nw::socks::Socks5ErrorText(code), close);
}

void nwSOCKS5::RaiseError(int32_t code, const std::string& text, bool close) {
  if (Abandoned()) return;
  if (code != lastRaised_) {
    lastErrorCode_ = code;
    lastErrorString_ = text;
    int32_t ErrorCode = code;
    std::string ErrorStr = text;
    SOCKS5Error.Raise(ErrorCode, ErrorStr);
  }
  // A repeat is told once, but it ends the connection all the same.
  if (close) {
    ended_ = true;
    CloseAndReset();
  }
  lastRaised_ = code;
}

void nwSOCKS5::CloseAndReset() {
  if (auto tcp = hTCP_->Tcp()) tcp->wsClose();
  Reset();
}

void nwSOCKS5::Reset() {
  handshake_->Stop();
  level_ = 0;
  lastRaised_ = 0;
  ClearLastError();
  usedAddress_ = usedPort_ = remoteHostReported_ = remotePortReported_ = "-1";
  reply_->Clear();
  ++epoch_;
}

void nwSOCKS5::HandshakeExpired() {
  auto self = Hold();
  if (self) RaiseError(11208, true);
}

void nwSOCKS5::Raise(nw::Event<>& event) {
  if (!Abandoned()) event.Raise();
}

void nwSOCKS5::Debug(const char* text) {
  if (Abandoned()) return;
  std::string gStr = text;
  DebugSOCKS.Raise(gStr);
}

void nwSOCKS5::Send(const std::string& message) {
  if (auto tcp = hTCP_->Tcp()) tcp->wsSendData(message, Msg_NORMAL);
}

bool nwSOCKS5::Negotiating() const {
  if (!use_) return false;
  return method_ == nwSOCKS5Connect ? level_ != 9 : level_ <= 10;
}

// ------------------------------------------------ the TCP object's events --

void nwSOCKS5::TcpConnected() {
  ++epoch_;
  reply_->Clear();
  ended_ = false;
  if (!use_) {
    Reset();
    return;
  }
  lastRaised_ = 0;  // a new connection: its errors are its own
  std::weak_ptr<nwSOCKS5> weak = weak_from_this();
  handshake_->Start(handshakeTimeOut_, [weak] {
    if (auto self = weak.lock()) self->HandshakeExpired();
  });
  level_ = 1;
  Debug("Connected to SOCKS5");
  gSendCode();
}

void nwSOCKS5::TcpClosed() {
  ++epoch_;
  reply_->Clear();
  handshake_->Stop();
  if (!use_) {
    Reset();
    return;
  }
  if (level_ == 0 || level_ == 1) RaiseError(11208, false);
}

void nwSOCKS5::TcpError(int32_t& ErrNumber, std::string& /*ErrStr*/) {
  RaiseError(ErrNumber == 10061 ? 11201 : ErrNumber == 11001 ? 11203 : 11209, true);
}

void nwSOCKS5::TcpDataArrival(int32_t& BytesTotal) {
  nw::socks::Arrival in(hTCP_->Tcp(), BytesTotal);
  Negotiate(in);
}

void nwSOCKS5::TcpRawDataStream(nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) {
  nw::socks::Arrival in(bReadA, bAmount, IsOOB);
  Negotiate(in);
}

// ------------------------------------------------------ the proxy's bytes --

void nwSOCKS5::Negotiate(nw::socks::Arrival& in) {
  if (ended_) {
    in.TakeAll();
    return;
  }
  const uint64_t epoch = epoch_;
  while (epoch == epoch_ && !Abandoned()) {
    if (!Negotiating()) {
      in.PassOn(DataArrival, RawDataStream);
      return;
    }
    std::optional<ReplyKind> kind;
    switch (level_) {
      case 2:
        kind = ReplyKind::Selection;
        break;
      case 5:
        kind = ReplyKind::Status;
        break;
      case 7:
      case 10:
        kind = ReplyKind::Socks5;
        break;
      default:
        break;
    }
    if (!kind) {
      // Nothing is awaited: the bytes are dropped, and before the greeting
      // they are a fault of the proxy's.
      if (!in.TakeAll().empty() && level_ == 1) RaiseError(11202, true);
      return;
    }
    if (!in.Fill(*reply_, *kind)) return;
    nw::ByteArray reply = reply_->Take();
    if (*kind != ReplyKind::Socks5) {
      // The proxy cannot yet answer what it has not been sent: bytes behind
      // these replies belong to them and fail their length check.
      const nw::ByteArray behind = in.TakeAll();
      reply.insert(reply.end(), behind.begin(), behind.end());
    }
    gDecode(reply);
  }
}

void nwSOCKS5::gDecode(const nw::ByteArray& reply) {
  switch (level_) {
    case 2:
      MethodSelection(reply);
      break;
    case 5:
      UserPassStatus(reply);
      break;
    case 7:
      RequestReply(reply);
      break;
    case 10:
      level_ = 11;
      gDecodeListen(reply);
      break;
    default:
      break;
  }
}

// ------------------------------------------------ greeting, authentication --

void nwSOCKS5::gSendCode() {
  if (level_ != 1) return;
  level_ = 2;
  Debug("Asking supported sub-negotiation methods.");
  if (userName_.empty() || passWord_.empty()) {
    Send(std::string{5, 1, 0});
  } else {
    Send(std::string{5, 2, 0, 2});
  }
}

void nwSOCKS5::MethodSelection(const nw::ByteArray& reply) {
  Debug("SOCKS5 replied with supported methods (if any)");
  if (reply.size() != 2 || reply[0] != kVersion) {
    Debug(reply.size() != 2 ? "SOCKS5 sent reply which was not expected"
                            : "SOCKS5 replied with 2 bytes but the first byte was not 5");
    RaiseError(11204, true);
    return;
  }
  switch (reply[1]) {
    case 0:
      Debug("SOCKS5 needs no negotiation");
      level_ = 7;
      gSendHostInfo();
      break;
    case 2:
      Debug("SOCKS5 wants username/password negotiation");
      level_ = 4;
      gSendUserPass();
      break;
    case 255:
      Debug("SOCKS5 returned no supported methods");
      RaiseError(11205, true);
      break;
    default:
      Debug("SOCKS5 sent 2 bytes the second byte did not meet requirements");
      RaiseError(11204, true);
      break;
  }
}

void nwSOCKS5::gSendUserPass() {
  if (level_ < 4 || !hTCP_->Tcp()) return;
  if (userName_.size() > kMaxField || passWord_.size() > kMaxField) {
    RaiseError(11221, true);
    return;
  }
  Debug("Sending Username/Password in plain text");
  std::string message{1};
  message += static_cast<char>(userName_.size());
  message += userName_;
  message += static_cast<char>(passWord_.size());
  message += passWord_;
  level_ = 5;
  Send(message);
  Debug("Sent Username and password");
}

void nwSOCKS5::UserPassStatus(const nw::ByteArray& reply) {
  Debug("SOCKS returned if username/password was accepted");
  if (reply.size() != 2 || reply[0] != 1) {
    Debug(reply.size() != 2 ? "SOCKS5 didnt return 2bytes for u/p"
                            : "SOCKS5 didnt return the correct version for u/p sub-negotiation");
    RaiseError(11207, true);
    return;
  }
  switch (reply[1]) {
    case 0:
      Debug("SOCKS U\\P: Successful");
      level_ = 7;
      gSendHostInfo();
      break;
    case 1:
      Debug("SOCKS U\\P: Access Denied");
      level_ = 6;
      RaiseError(11206, true);
      break;
    default:
      Debug("SOCKS returned a value for username/password that isnt supported");
      level_ = 6;
      RaiseError(11207, true);
      break;
  }
}
