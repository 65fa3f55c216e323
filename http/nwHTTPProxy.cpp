// nwHTTPProxy: properties, the routing of the TCP object's events, the
// request and the reading of the proxy's answer. The attachment, the error
// step and the resets are the proxy core's.
#include "http/HttpProxyClient.h"

#include "core/Helpers.h"
#include "core/HttpProxyTexts.h"
#include "http/Basic.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/nwTCP.h"
#include "proxy/Attachment.h"
#include "runtime/Raise.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

namespace errors = nw::errors;

// The HTTP proxy in the shared steps: a held TCP object is refused without
// closing the one held now, a silent proxy is 14012, and every closing
// error resets at once.
constexpr nw::proxy::Protocol kHttp{nw::proxy::Attachment::kHttpProxyMark, errors::kHttpProxyInUse, false,
                                    errors::kHttpProxySilent, true};

// The longest body of a 407 read in one take.
constexpr std::size_t kBodyPiece = 16 * 1024;

// The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative, pass the
// u <= 0x20 test and get every non-ASCII host refused.
bool HasControlOrBlank(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// The length 3 is given because a string built from the bare literal would end at its zero byte
// and never look for one.
bool HasLineBreakOrZero(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// The body of a 407 as Arrival::Fill takes it: a count of bytes dropped.
struct BodySkip {
  // A reference to the client's bodyLeft_, so a body that arrives in several pieces keeps its
  // count between arrivals.
  uint64_t& left;
  bool Complete() const { return left == 0; }
  // A body of 40000 bytes is taken as 16384, 16384 and 7232.
  std::size_t Missing() const { return static_cast<std::size_t>(std::min<uint64_t>(left, kBodyPiece)); }
  // The min keeps the unsigned count from wrapping below zero if more bytes come than are left.
  void Append(const nw::ByteArray& more) { left -= std::min<uint64_t>(left, more.size()); }
};

}  // namespace

std::shared_ptr<nwHTTPProxy> nwHTTPProxy::New() {
  std::shared_ptr<nwHTTPProxy> proxy(new nwHTTPProxy());
  // The owner can be handed over only here: while the constructor runs, no shared_ptr to the
  // object exists yet.
  proxy->impl_->Owner(proxy);
  return proxy;
}

nwHTTPProxy::nwHTTPProxy() : impl_(std::make_unique<nw::HttpProxyClient>(*this)) {}

nwHTTPProxy::~nwHTTPProxy() = default;

nw::HttpProxyClient::HttpProxyClient(nwHTTPProxy& q) : ProxyCore(kHttp), owner(q) { Reset(); }

// ------------------------------------------------------------- properties --

std::string nwHTTPProxy::RemoteHost() const { return impl_->RemoteHost(); }
void nwHTTPProxy::RemoteHost(const std::string& value) { impl_->RemoteHost(value); }
std::string nwHTTPProxy::RemoteHostIP() const { return impl_->RemoteHostIP(); }
std::string nwHTTPProxy::RemotePort() const { return impl_->remotePort; }
void nwHTTPProxy::RemotePort(const std::string& value) { impl_->remotePort = value; }
std::string nwHTTPProxy::UserName() const { return impl_->userName; }
void nwHTTPProxy::UserName(const std::string& value) { impl_->userName = value; }
std::string nwHTTPProxy::PassWord() const { return impl_->passWord; }
void nwHTTPProxy::PassWord(const std::string& value) { impl_->passWord = value; }
nw::Boolean nwHTTPProxy::Preemptive() const { return impl_->preemptive; }
void nwHTTPProxy::Preemptive(nw::Boolean value) { impl_->preemptive = value; }
nw::Boolean nwHTTPProxy::Use() const { return impl_->Use(); }
void nwHTTPProxy::Use(nw::Boolean value) { impl_->Use(value); }
int32_t nwHTTPProxy::HandshakeTimeOut() const { return impl_->handshakeTimeOut; }
void nwHTTPProxy::HandshakeTimeOut(int32_t value) { impl_->handshakeTimeOut = value; }
int32_t nwHTTPProxy::LastErrorCode() { return impl_->TakeLastErrorCode(); }
std::string nwHTTPProxy::LastErrorString() { return impl_->TakeLastErrorString(); }
int32_t nwHTTPProxy::ProxyStatus() const { return impl_->status; }
std::string nwHTTPProxy::ProxyReason() const { return impl_->reason; }

// ---------------------------------------------------------------- methods --

void nwHTTPProxy::UseTCP(const std::shared_ptr<nwTCP>& lSo) { impl_->UseTCP(lSo); }
void nwHTTPProxy::ReleaseTCP() { impl_->ReleaseTCP(); }
void nwHTTPProxy::ClearLastError() { impl_->ClearLastError(); }

// ---------------------------------------------- what the proxy core asks --

std::string nw::HttpProxyClient::ErrorText(int32_t code) const { return nw::HttpProxyErrorText(code); }

void nw::HttpProxyClient::RaiseErrorEvent() {
  // Copies: a handler's change to its arguments changes nothing here.
  int32_t ErrorCode = lastErrorCode_;
  std::string ErrorStr = lastErrorString_;
  nw::Raise(owner.ProxyError, ErrorCode, ErrorStr);
}

// status and reason are left alone, so ProxyStatus and ProxyReason still tell what the proxy
// answered after an error has reset the negotiation.
void nw::HttpProxyClient::ResetProtocol() {
  level_ = Level::Idle;
  answer_.Clear();
  bodyLeft_ = 0;
  credentialsSent_ = false;
  reconnectWithCredentials_ = false;
}

// ------------------------------------------------ the TCP object's events --

void nw::HttpProxyClient::TcpConnected() {
  // The mark is taken and cleared in one step, before anything can return, so it serves one
  // connection and a later one starts as a fresh negotiation.
  const bool reconnect = std::exchange(reconnectWithCredentials_, false);
  answer_.Clear();
  if (!BeginConnection()) return;
  // After a 407 the reconnect belongs to the same negotiation: its status and reason stay readable
  // until the next answer replaces them.
  if (!reconnect) {
    status = 0;
    reason.clear();
  }
  // Cleared before SendRequest, which sets it again when the credentials go out. Decide relies on
  // it to tell a first 407 from a refusal.
  credentialsSent_ = false;
  SendRequest(reconnect || (preemptive && !userName.empty()));
}

void nw::HttpProxyClient::TcpClosed() {
  EndOfConnection();
  if (!Use()) {
    Reset();
    return;
  }
  // The close of an error's own is no news.
  if (Ended()) return;
  // A close counts as an error only while an answer or the rest of a 407's body is awaited. In
  // Tunnel it is the ordinary end, and in Reconnecting it is the close that Reconnect asked for.
  if (level_ == Level::RequestSent || level_ == Level::SkippingBody) RaiseError(errors::kHttpProxyClosed, true);
}

void nw::HttpProxyClient::TcpError(int32_t& ErrNumber, std::string& /*ErrStr*/) {
  RaiseError(ErrNumber == errors::kConnectionRefused ? errors::kHttpProxyRefused
             : ErrNumber == errors::kHostNotFound    ? errors::kHttpProxyNotFound
                                                     : errors::kHttpProxySocketError,
             true);
}

// ------------------------------------------------------------- the request --

void nw::HttpProxyClient::SendRequest(bool withCredentials) {
  // Host, port and credentials are checked before any byte is sent. The host goes into the request
  // line and the Host header, where a blank or line break would change the request's structure.
  const std::string& host = RemoteHost();
  if (host.empty() || HasControlOrBlank(host)) {
    RaiseError(errors::kHttpProxyBadHost, true);
    return;
  }
  const std::optional<uint16_t> port = nw::ReadDecimalPort(remotePort);
  if (!port) {
    RaiseError(errors::kHttpProxyBadPort, true);
    return;
  }
  // Checked even when this request carries no credentials, so unusable ones fail before the proxy
  // asks for them. A colon is refused in the name only: Basic splits at the first one, so name
  // "a:b" with password "c" would be read as "a" and "b:c".
  if (!userName.empty() && (HasLineBreakOrZero(userName) || HasLineBreakOrZero(passWord) ||
                            userName.find(':') != std::string::npos)) {
    RaiseError(errors::kHttpProxyBadCredentials, true);
    return;
  }
  // An IPv6 host needs brackets to keep its colons apart from the port's: 2001:db8::1 with port
  // 443 becomes "[2001:db8::1]:443".
  const std::string authority =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(*port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (withCredentials) {
    request += "Proxy-Authorization: Basic " + nw::http::BasicCredentials(userName, passWord) + "\r\n";
    credentialsSent_ = true;
  }
  request += "\r\n";
  // Set before Send, so that whatever is reported during the sending already finds the level that
  // awaits an answer.
  level_ = Level::RequestSent;
  Send(request);
}

// ------------------------------------------------------ the proxy's bytes --

void nw::HttpProxyClient::Negotiate(nw::proxy::Arrival& in) {
  // Each step returns true when the level has moved on and the bytes left over must be looked at
  // again, and false when it needs more bytes or has used them up. One arrival can thus hold the
  // end of a 407's body and the next answer, or a 200 and the first tunnel data.
  EachStep([&] {
    if (!Use() || level_ == Level::Tunnel) {
      in.PassOn(owner.DataArrival, owner.RawDataStream);
      return false;
    }
    if (level_ == Level::SkippingBody) {
      BodySkip body{bodyLeft_};
      if (!in.Fill(body)) return false;
      AskAgainWithCredentials();
      return true;
    }
    if (level_ != Level::RequestSent) {
      // Nothing is awaited: the bytes are dropped.
      in.TakeAll();
      return false;
    }
    if (!in.Fill(answer_)) return false;
    Decide();
    return true;
  });
}

void nw::HttpProxyClient::Decide() {
  using Outcome = nw::http::Answer::Outcome;
  if (answer_.outcome() == Outcome::Malformed) {
    RaiseError(errors::kHttpProxyMalformed, true);
    return;
  }
  if (answer_.outcome() == Outcome::TooLong) {
    RaiseError(errors::kHttpProxyHeadersTooLong, true);
    return;
  }
  // Stored before the outcome is chosen, since RaiseStatusError builds its text from these fields.
  status = answer_.status;
  reason = answer_.reason;
  if (status >= 200 && status <= 299) {
    // The level changes before the event, so the bytes behind the answer are passed on as tunnel
    // data by the next step.
    level_ = Level::Tunnel;
    HandshakeDone();
    Raise(owner.Successful);
    return;
  }
  // tinyproxy answers credentials it refuses with 401.
  if (credentialsSent_ && (status == 401 || status == 407)) {
    RaiseStatusError(errors::kHttpProxyDeniedCredentials);
    return;
  }
  if (status != 407) {
    // For example 502 gives kHttpProxyTargetFailed, 403 gives kHttpProxyForbidden and 302 gives
    // kHttpProxyUnexpectedStatus. A 401 to a request without credentials lands here too, as
    // forbidden.
    RaiseStatusError(status >= 500   ? errors::kHttpProxyTargetFailed
                     : status >= 400 ? errors::kHttpProxyForbidden
                                     : errors::kHttpProxyUnexpectedStatus);
    return;
  }
  if (userName.empty()) {
    RaiseStatusError(errors::kHttpProxyNeedsCredentials);
    return;
  }
  if (!answer_.OffersBasic()) {
    RaiseStatusError(errors::kHttpProxyNoBasic);
    return;
  }
  const std::optional<uint64_t> body = answer_.ContentLength();
  // The connection can be used again only if the proxy keeps it open and the body's length is
  // known; otherwise nothing marks where the next answer would begin.
  if (answer_.Closes() || !body) {
    Reconnect();
    return;
  }
  bodyLeft_ = *body;
  level_ = Level::SkippingBody;
  // With no body there may be no further arrival to start the next step, so the second request
  // goes out at once.
  if (bodyLeft_ == 0) AskAgainWithCredentials();
}

void nw::HttpProxyClient::AskAgainWithCredentials() {
  // The 407 must be gone before the next answer is read into the same object.
  answer_.Clear();
  SendRequest(true);
}

void nw::HttpProxyClient::Reconnect() {
  auto tcp = Tcp();
  if (!tcp) return;
  // Copies, taken before the close, so the new connection goes to the same place whatever the
  // close changes.
  const std::string host = tcp->RemoteHost();
  const std::string port = tcp->RemotePort();
  // Level and mark are set before wsClose: TcpClosed must not take this close for a failure, and a
  // cleared mark afterwards shows that a handler has reset the negotiation.
  level_ = Level::Reconnecting;
  reconnectWithCredentials_ = true;
  tcp->wsClose();
  // A handler of the close may have reset, released or connected anew.
  if (Abandoned() || !reconnectWithCredentials_ || Tcp() != tcp || tcp->State() != sckTCPClosed) return;
  tcp->wsConnect(host, port);
}

// The status is appended to the error's text as "(407 Proxy Authentication Required)", or as
// "(407)" when the proxy gave no reason.
void nw::HttpProxyClient::RaiseStatusError(int32_t code) {
  std::string text = ErrorText(code) + " (" + std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  RaiseError(code, text + ")", true);
}
