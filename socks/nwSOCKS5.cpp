// nwSOCKS5: properties, attachment, the routing of the TCP object's events,
// the arrival loop, the greeting and the username/password exchange. The
// attachment, the error step and the resets are the proxy core's.
#include "socks/Socks5Client.h"

#include "core/SocketAddress.h"
#include "runtime/Raise.h"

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

// The core is given its owner here and not in the constructor, because no shared_ptr manages the
// object until construction is over.
std::shared_ptr<nwSOCKS5> nwSOCKS5::New() {
  std::shared_ptr<nwSOCKS5> socks(new nwSOCKS5());
  socks->impl_->Owner(socks);
  return socks;
}

nwSOCKS5::nwSOCKS5() : impl_(std::make_unique<nw::Socks5Client>(*this)) {}

nwSOCKS5::~nwSOCKS5() = default;

nw::Socks5Client::Socks5Client(nwSOCKS5& q) : ProxyCore(kSocks5), owner(q) {
  PassesOnTo(q.Successful, q.DataArrival, q.RawDataStream);
  Reset();
}

// ------------------------------------------------------------- properties --

std::string nwSOCKS5::RemoteHost() const { return impl_->RemoteHost(); }
void nwSOCKS5::RemoteHost(const std::string& value) { impl_->RemoteHost(value); }
std::string nwSOCKS5::RemoteHostIP() const { return impl_->RemoteHostIP(); }
std::string nwSOCKS5::RemotePort() const { return impl_->remotePort; }
void nwSOCKS5::RemotePort(const std::string& value) { impl_->remotePort = value; }
std::string nwSOCKS5::UserName() const { return impl_->userName; }
void nwSOCKS5::UserName(const std::string& value) { impl_->userName = value; }
std::string nwSOCKS5::PassWord() const { return impl_->passWord; }
void nwSOCKS5::PassWord(const std::string& value) { impl_->passWord = value; }
nw::Boolean nwSOCKS5::Use() const { return impl_->Use(); }
void nwSOCKS5::Use(nw::Boolean value) { impl_->Use(value); }
nwSOCKS5Method nwSOCKS5::Method() const { return impl_->method; }
void nwSOCKS5::Method(nwSOCKS5Method value) { impl_->Method(value); }
int32_t nwSOCKS5::LastErrorCode() { return impl_->TakeLastErrorCode(); }
std::string nwSOCKS5::LastErrorString() { return impl_->TakeLastErrorString(); }
std::string nwSOCKS5::SOCKSUsedAddress() const { return impl_->usedAddress; }
std::string nwSOCKS5::SOCKSUsedPort() const { return impl_->usedPort; }
std::string nwSOCKS5::SOCKSRemoteHost() const { return impl_->remoteHostReported; }
std::string nwSOCKS5::SOCKSRemotePort() const { return impl_->remotePortReported; }
int32_t nwSOCKS5::HandshakeTimeOut() const { return impl_->handshakeTimeOut; }
void nwSOCKS5::HandshakeTimeOut(int32_t value) { impl_->handshakeTimeOut = value; }
int32_t nwSOCKS5::AddressFamily() const { return impl_->addressFamily; }
// A value that IsAddressFamily does not accept is ignored without an error, and the family set
// before stays in force.
void nwSOCKS5::AddressFamily(int32_t value) {
  if (nw::IsAddressFamily(value)) impl_->addressFamily = value;
}

// Setting the method it already has leaves a running connection alone. A real change while
// attached closes and resets, because the command byte of the request and the number of replies to
// wait for both depend on the method, so an exchange begun under the old one cannot be carried on.
void nw::Socks5Client::Method(nwSOCKS5Method value) {
  if (value == method) return;
  auto self = Hold();
  method = value;
  if (Attached()) CloseAndReset();
}

// ---------------------------------------------------------------- methods --

void nwSOCKS5::UseTCP(const std::shared_ptr<nwTCP>& lSo) { impl_->UseTCP(lSo); }
void nwSOCKS5::ReleaseTCP() {
  impl_->ReleaseTCP();
  // Its Closed is not heard any more: the association cannot be followed.
  impl_->EndAssociation();
}

void nwSOCKS5::AssociateUDP(const std::shared_ptr<nwUDP>& udp) { impl_->AssociateUDP(udp); }
void nwSOCKS5::ReleaseUDP() { impl_->ReleaseUDP(); }
void nwSOCKS5::ClearLastError() { impl_->ClearLastError(); }

// ---------------------------------------------- what the proxy core asks --

std::string nw::Socks5Client::ErrorText(int32_t code) const { return nw::socks::Socks5ErrorText(code); }

void nw::Socks5Client::RaiseErrorEvent() {
  // Copies: a handler's change to its arguments changes nothing here.
  int32_t ErrorCode = lastErrorCode_;
  std::string ErrorStr = lastErrorString_;
  nw::Raise(owner.SOCKS5Error, ErrorCode, ErrorStr);
}

// "-1" in the four address properties means that no reply has given a value yet. It also stays
// after a reply that names its address by a name, since ReadBound then leaves them as they were.
void nw::Socks5Client::ResetProtocol() {
  level_ = Level::Idle;
  usedAddress = usedPort = remoteHostReported = remotePortReported = "-1";
  reply_.Clear();
  EndAssociation();
}

void nw::Socks5Client::Debug(const char* text) {
  if (Abandoned()) return;
  std::string gStr = text;
  nw::Raise(owner.DebugSOCKS, gStr);
}

// A DebugSOCKS handler is the user's code and may close or reset the object. The epoch is compared
// from before to after the event; on false the caller must return at once, since the reply in its
// hands belongs to an exchange that is over.
bool nw::Socks5Client::DebugSurvives(const char* text) {
  const uint64_t epoch = Epoch();
  Debug(text);
  return epoch == Epoch();
}

// CONNECT and the UDP association are done with the first granted reply, while BIND awaits a
// second one and so negotiates up to BindListening. This relies on the order of the Level values.
// Without BIND, a refused or failed level still counts as negotiating, so late bytes from the
// proxy are dropped by Negotiate and never reach the owner as data.
bool nw::Socks5Client::Negotiating() const {
  if (!Use()) return false;
  return Binds() ? level_ <= Level::BindListening : level_ != Level::Granted;
}

// ------------------------------------------------ the TCP object's events --

void nw::Socks5Client::TcpConnected() {
  // Part of a reply left from an earlier connection would otherwise be put in front of the first
  // bytes of this one.
  reply_.Clear();
  if (!BeginConnection()) return;
  level_ = Level::Connected;
  Debug("Connected to SOCKS5");
  // gSendCode goes on from Connected alone, so nothing is sent if a handler of the Debug event
  // above has reset the level.
  gSendCode();
}

void nw::Socks5Client::TcpClosed() {
  EndOfConnection();
  reply_.Clear();
  EndAssociation();
  if (!Use()) {
    Reset();
    return;
  }
  // The proxy closed before a greeting went out. The second argument is false because the
  // connection is already gone and needs no close.
  if (level_ == Level::Idle || level_ == Level::Connected) RaiseError(11208, false);
}

// The Winsock codes for a refused connection (10061) and an unknown host (11001) get SOCKS codes
// of their own, 11201 and 11203; every other TCP error is reported as 11209.
void nw::Socks5Client::TcpError(int32_t& ErrNumber, std::string& /*ErrStr*/) {
  RaiseError(ErrNumber == 10061 ? 11201 : ErrNumber == 11001 ? 11203 : 11209, true);
}

// ------------------------------------------------------ the proxy's bytes --

void nw::Socks5Client::Negotiate(nw::proxy::Arrival& in) {
  // One arrival may hold less than a reply, or a reply with data behind it. Each pass chooses the
  // reply to expect from level_; true asks for another pass at the level the reply led to, false
  // ends the work on this arrival. After a granted CONNECT the next pass therefore hands the
  // remaining bytes to the owner's events.
  EachStep([&] {
    if (!Negotiating()) {
      in.PassOn(owner.DataArrival, owner.RawDataStream);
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
    // A reply may be spread over several arrivals. What has come so far is kept in reply_, a
    // member, until the rest follows.
    reply_.Expect(*kind);
    if (!in.Fill(reply_)) return false;
    nw::ByteArray reply = reply_.Take();
    if (*kind != ReplyKind::Socks5) {
      // The proxy cannot yet answer what it has not been sent: bytes behind
      // these replies belong to them and fail their length check.
      const nw::ByteArray behind = in.TakeAll();
      // For example, a two-byte selection with one byte behind it becomes three bytes, and
      // MethodSelection answers with 11204.
      reply.insert(reply.end(), behind.begin(), behind.end());
    }
    gDecode(reply);
    return true;
  });
}

void nw::Socks5Client::gDecode(const nw::ByteArray& reply) {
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
      // The level moves on before the reply is decoded, so that Negotiating turns false and the
      // bytes behind this second reply pass to the owner as data of the connected peer.
      level_ = Level::BindConnected;
      gDecodeListen(reply);
      break;
    default:
      break;
  }
}

// ------------------------------------------------ greeting, authentication --

void nw::Socks5Client::gSendCode() {
  if (level_ != Level::Connected) return;
  level_ = Level::GreetingSent;
  Debug("Asking supported sub-negotiation methods.");
  // The bytes are the version, the number of methods and the methods: 0 for no authentication, 2
  // for username/password. With either field empty only 0 is offered. The braces build the string
  // byte by byte, so the closing 0 of 5, 1, 0 is part of its three bytes.
  if (userName.empty() || passWord.empty()) {
    Send(std::string{5, 1, 0});
  } else {
    Send(std::string{5, 2, 0, 2});
  }
}

void nw::Socks5Client::MethodSelection(const nw::ByteArray& reply) {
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
      // The level has to be raised first: gSendHostInfo returns without sending below RequestSent,
      // and gSendUserPass does the same below CredentialsDue.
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

void nw::Socks5Client::gSendUserPass() {
  if (level_ < Level::CredentialsDue || !Tcp()) return;
  // Each length travels in one byte, so 256 would be sent as 0 and the proxy would misread what
  // follows. The check comes before any byte of the message is sent.
  if (userName.size() > kMaxField || passWord.size() > kMaxField) {
    RaiseError(11221, true);
    return;
  }
  Debug("Sending Username/Password in plain text");
  // The leading 1 is the version of the username/password exchange, not of SOCKS. User "bob" with
  // password "xy" gives 1, 3, b, o, b, 2, x, y.
  std::string message{1};
  message += static_cast<char>(userName.size());
  message += userName;
  message += static_cast<char>(passWord.size());
  message += passWord;
  level_ = Level::CredentialsSent;
  Send(message);
  Debug("Sent Username and password");
}

void nw::Socks5Client::UserPassStatus(const nw::ByteArray& reply) {
  Debug("SOCKS returned if username/password was accepted");
  // The status carries the version of this exchange, 1, where the other replies carry 5.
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
    // Only status 1 is reported as a denial, 11206. The values 2 to 255 share 11207 with a
    // malformed status, and both cases leave the level at Refused.
    default:
      Debug("SOCKS returned a value for username/password that isnt supported");
      level_ = Level::Refused;
      RaiseError(11207, true);
      break;
  }
}
