// nwSOCKS5: properties, attachment, the routing of the TCP object's events,
// the arrival loop, the greeting and the username/password exchange. The
// attachment, the error step and the resets are the proxy core's.
#include "socks/nwSOCKS5Private.h"

#include "norvane5/nwTCP.h"
#include "socks/SocksTexts.h"

#include <optional>
#include <utility>

using nw::socks::ReplyKind;

namespace {

constexpr int32_t kVersion = 5;
constexpr std::size_t kMaxField = 255;  // one length byte

// SOCKS5 in the shared steps: 11220 with close for a held TCP object, 11208
// for a proxy gone silent, and every closing error resets at once.
constexpr nw::proxy::Protocol kSocks5{kVersion, 11220, true, 11208, true};

}  // namespace

std::shared_ptr<nwSOCKS5> nwSOCKS5::New() {
  std::shared_ptr<nwSOCKS5> socks(new nwSOCKS5());
  socks->d_->Owner(socks);
  return socks;
}

nwSOCKS5::nwSOCKS5() : d_(std::make_unique<Private>(*this)) {}

nwSOCKS5::~nwSOCKS5() = default;

nwSOCKS5::Private::Private(nwSOCKS5& q) : ProxyCore(kSocks5), q_(q) {
  PassesOnTo(q.Successful, q.DataArrival, q.RawDataStream);
  Reset();
}

// ------------------------------------------------------------- properties --

std::string nwSOCKS5::RemoteHost() const { return d_->RemoteHost(); }
void nwSOCKS5::RemoteHost(const std::string& value) { d_->RemoteHost(value); }
std::string nwSOCKS5::RemoteHostIP() const { return d_->RemoteHostIP(); }
std::string nwSOCKS5::RemotePort() const { return d_->remotePort; }
void nwSOCKS5::RemotePort(const std::string& value) { d_->remotePort = value; }
std::string nwSOCKS5::UserName() const { return d_->userName; }
void nwSOCKS5::UserName(const std::string& value) { d_->userName = value; }
std::string nwSOCKS5::PassWord() const { return d_->passWord; }
void nwSOCKS5::PassWord(const std::string& value) { d_->passWord = value; }
nw::Boolean nwSOCKS5::Use() const { return d_->Use(); }
void nwSOCKS5::Use(nw::Boolean value) { d_->Use(value); }
nwSOCKS5Method nwSOCKS5::Method() const { return d_->method; }
void nwSOCKS5::Method(nwSOCKS5Method value) { d_->Method(value); }
int32_t nwSOCKS5::LastErrorCode() { return d_->TakeLastErrorCode(); }
std::string nwSOCKS5::LastErrorString() { return d_->TakeLastErrorString(); }
std::string nwSOCKS5::SOCKSUsedAddress() const { return d_->usedAddress; }
std::string nwSOCKS5::SOCKSUsedPort() const { return d_->usedPort; }
std::string nwSOCKS5::SOCKSRemoteHost() const { return d_->remoteHostReported; }
std::string nwSOCKS5::SOCKSRemotePort() const { return d_->remotePortReported; }
int32_t nwSOCKS5::HandshakeTimeOut() const { return d_->handshakeTimeOut; }
void nwSOCKS5::HandshakeTimeOut(int32_t value) { d_->handshakeTimeOut = value; }

void nwSOCKS5::Private::Method(nwSOCKS5Method value) {
  if (value == method) return;
  auto self = Hold();
  method = value;
  if (Attached()) CloseAndReset();
}

// ---------------------------------------------------------------- methods --

void nwSOCKS5::UseTCP(const std::shared_ptr<nwTCP>& lSo) { d_->UseTCP(lSo); }
void nwSOCKS5::ReleaseTCP() { d_->ReleaseTCP(); }
void nwSOCKS5::ClearLastError() { d_->ClearLastError(); }

// ---------------------------------------------- what the proxy core asks --

std::string nwSOCKS5::Private::ErrorText(int32_t code) const { return nw::socks::Socks5ErrorText(code); }

void nwSOCKS5::Private::RaiseErrorEvent() {
  // Copies: a handler's change to its arguments changes nothing here.
  int32_t ErrorCode = lastErrorCode_;
  std::string ErrorStr = lastErrorString_;
  q_.SOCKS5Error.Raise(ErrorCode, ErrorStr);
}

void nwSOCKS5::Private::ResetProtocol() {
  level_ = Level::Idle;
  usedAddress = usedPort = remoteHostReported = remotePortReported = "-1";
  reply_.Clear();
}

void nwSOCKS5::Private::Debug(const char* text) {
  if (Abandoned()) return;
  std::string gStr = text;
  q_.DebugSOCKS.Raise(gStr);
}

bool nwSOCKS5::Private::DebugSurvives(const char* text) {
  const uint64_t epoch = Epoch();
  Debug(text);
  return epoch == Epoch();
}

bool nwSOCKS5::Private::Negotiating() const {
  if (!Use()) return false;
  return method == nwSOCKS5Connect ? level_ != Level::Granted : level_ <= Level::BindListening;
}

// ------------------------------------------------ the TCP object's events --

void nwSOCKS5::Private::TcpConnected() {
  reply_.Clear();
  if (!BeginConnection()) return;
  level_ = Level::Connected;
  Debug("Connected to SOCKS5");
  gSendCode();
}

void nwSOCKS5::Private::TcpClosed() {
  EndOfConnection();
  reply_.Clear();
  if (!Use()) {
    Reset();
    return;
  }
  if (level_ == Level::Idle || level_ == Level::Connected) RaiseError(11208, false);
}

void nwSOCKS5::Private::TcpError(int32_t& ErrNumber, std::string& /*ErrStr*/) {
  RaiseError(ErrNumber == 10061 ? 11201 : ErrNumber == 11001 ? 11203 : 11209, true);
}

// ------------------------------------------------------ the proxy's bytes --

void nwSOCKS5::Private::Negotiate(nw::proxy::Arrival& in) {
  EachStep([&] {
    if (!Negotiating()) {
      in.PassOn(q_.DataArrival, q_.RawDataStream);
      return false;
    }
    std::optional<ReplyKind> kind;
    switch (level_) {
      case Level::GreetingSent:
        kind = ReplyKind::Selection;
        break;
      case Level::CredentialsSent:
        kind = ReplyKind::Status;
        break;
      case Level::RequestSent:
      case Level::BindListening:
        kind = ReplyKind::Socks5;
        break;
      default:
        break;
    }
    if (!kind) {
      // Nothing is awaited: the bytes are dropped, and before the greeting
      // they are a fault of the proxy's.
      if (!in.TakeAll().empty() && level_ == Level::Connected) RaiseError(11202, true);
      return false;
    }
    reply_.Expect(*kind);
    if (!in.Fill(reply_)) return false;
    nw::ByteArray reply = reply_.Take();
    if (*kind != ReplyKind::Socks5) {
      // The proxy cannot yet answer what it has not been sent: bytes behind
      // these replies belong to them and fail their length check.
      const nw::ByteArray behind = in.TakeAll();
      reply.insert(reply.end(), behind.begin(), behind.end());
    }
    gDecode(reply);
    return true;
  });
}

void nwSOCKS5::Private::gDecode(const nw::ByteArray& reply) {
  switch (level_) {
    case Level::GreetingSent:
      MethodSelection(reply);
      break;
    case Level::CredentialsSent:
      UserPassStatus(reply);
      break;
    case Level::RequestSent:
      RequestReply(reply);
      break;
    case Level::BindListening:
      level_ = Level::BindConnected;
      gDecodeListen(reply);
      break;
    default:
      break;
  }
}

// ------------------------------------------------ greeting, authentication --

void nwSOCKS5::Private::gSendCode() {
  if (level_ != Level::Connected) return;
  level_ = Level::GreetingSent;
  Debug("Asking supported sub-negotiation methods.");
  if (userName.empty() || passWord.empty()) {
    Send(std::string{5, 1, 0});
  } else {
    Send(std::string{5, 2, 0, 2});
  }
}

void nwSOCKS5::Private::MethodSelection(const nw::ByteArray& reply) {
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
      level_ = Level::RequestSent;
      gSendHostInfo();
      break;
    case 2:
      Debug("SOCKS5 wants username/password negotiation");
      level_ = Level::CredentialsDue;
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

void nwSOCKS5::Private::gSendUserPass() {
  if (level_ < Level::CredentialsDue || !Tcp()) return;
  if (userName.size() > kMaxField || passWord.size() > kMaxField) {
    RaiseError(11221, true);
    return;
  }
  Debug("Sending Username/Password in plain text");
  std::string message{1};
  message += static_cast<char>(userName.size());
  message += userName;
  message += static_cast<char>(passWord.size());
  message += passWord;
  level_ = Level::CredentialsSent;
  Send(message);
  Debug("Sent Username and password");
}

void nwSOCKS5::Private::UserPassStatus(const nw::ByteArray& reply) {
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
      level_ = Level::RequestSent;
      gSendHostInfo();
      break;
    case 1:
      Debug("SOCKS U\\P: Access Denied");
      level_ = Level::Refused;
      RaiseError(11206, true);
      break;
    default:
      Debug("SOCKS returned a value for username/password that isnt supported");
      level_ = Level::Refused;
      RaiseError(11207, true);
      break;
  }
}
