// nwTLS: properties, the attachment and the chain behind a proxy object,
// the hand-shake, records in and out, and the ends of a connection. The
// attachment, Use, the error step and the time-out are the proxy core's;
// OpenSSL itself is behind TlsContext and TlsSession.
#include "tls/TlsClient.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"
#include "core/SocketCommon.h"
#include "core/Texts.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwTCP.h"
#include "platform/win.h"
#include "proxy/HandshakeTimer.h"
#include "tls/TlsSession.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <utility>

namespace errors = nw::errors;


namespace {

// nwTLS in the proxy core's shared steps: no proxy's in-use mark (it sits
// behind one), 13003 for a peer gone silent, every closing error resets.
constexpr nw::proxy::Protocol kTls{0, errors::kTlsInUse, false, errors::kTlsTimedOut, true};

// Four records' worth of plaintext a time: a send of the TCP object for
// each four records, and a send cut short leaves at most those behind.
constexpr std::size_t kRecordData = 4 * 16384;

// The TLS objects of this thread's TCP objects: one each.
thread_local std::map<std::weak_ptr<nwTCP>, const void*, std::owner_less<std::weak_ptr<nwTCP>>> gHeld;

}  // namespace

std::shared_ptr<nwTLS> nwTLS::New() {
  std::shared_ptr<nwTLS> tls(new nwTLS());
  tls->impl_->Owner(tls);
  return tls;
}

nwTLS::nwTLS() : impl_(std::make_unique<nw::TlsClient>(*this)) {}

nwTLS::~nwTLS() = default;

nw::TlsClient::TlsClient(nwTLS& q) : ProxyCore(kTls), owner(q), closer_(nw::proxy::HandshakeTimer::New()) {
  handshakeTimeOut = 30;
  Reset();
}

nw::TlsClient::~TlsClient() { Detach(); }

// ------------------------------------------------------------- properties --

std::string nwTLS::ServerName() const { return impl_->serverName; }
void nwTLS::ServerName(const std::string& value) { impl_->serverName = value; }
nw::Boolean nwTLS::VerifyPeer() const { return impl_->settings.verifyPeer; }
void nwTLS::VerifyPeer(nw::Boolean value) { impl_->settings.verifyPeer = static_cast<bool>(value); }
std::string nwTLS::CAFile() const { return impl_->settings.caFile; }
void nwTLS::CAFile(const std::string& value) { impl_->settings.caFile = value; }
std::string nwTLS::CertificateFile() const { return impl_->settings.certificateFile; }
void nwTLS::CertificateFile(const std::string& value) { impl_->settings.certificateFile = value; }
std::string nwTLS::PrivateKeyFile() const { return impl_->settings.privateKeyFile; }
void nwTLS::PrivateKeyFile(const std::string& value) { impl_->settings.privateKeyFile = value; }
nwTLSRole nwTLS::Role() const { return impl_->settings.server ? nwTLSServer : nwTLSClient; }
void nwTLS::Role(nwTLSRole value) { impl_->settings.server = value == nwTLSServer; }
std::string nwTLS::ALPN() const { return impl_->settings.alpn; }
void nwTLS::ALPN(const std::string& value) { impl_->settings.alpn = value; }
std::string nwTLS::MinVersion() const { return impl_->settings.minVersion; }
void nwTLS::MinVersion(const std::string& value) { impl_->settings.minVersion = value; }
int32_t nwTLS::HandshakeTimeOut() const { return impl_->handshakeTimeOut; }
void nwTLS::HandshakeTimeOut(int32_t value) { impl_->handshakeTimeOut = value; }
nw::Boolean nwTLS::Use() const { return impl_->Use(); }
void nwTLS::Use(nw::Boolean value) { impl_->Use(value); }
nwTLSState nwTLS::State() const { return impl_->state; }
int32_t nwTLS::LastErrorCode() { return impl_->TakeLastErrorCode(); }
std::string nwTLS::LastErrorString() { return impl_->TakeLastErrorString(); }
std::string nwTLS::Protocol() const { return impl_->protocol; }
std::string nwTLS::Cipher() const { return impl_->cipher; }
std::string nwTLS::PeerSubject() const { return impl_->peerSubject; }
std::string nwTLS::PeerIssuer() const { return impl_->peerIssuer; }
std::string nwTLS::PeerFingerprint() const { return impl_->peerFingerprint; }
std::string nwTLS::ALPNSelected() const { return impl_->alpnSelected; }

// ---------------------------------------------------------------- methods --

void nwTLS::UseTCP(const std::shared_ptr<nwTCP>& lSo) { impl_->Attach(lSo); }
void nwTLS::ReleaseTCP() { impl_->Detach(); }
void nwTLS::StartTLS() { impl_->StartTLS(); }
void nwTLS::wsSendData(const nw::Variant& Data) { impl_->SendData(Data); }
void nwTLS::wsGetData(nw::Variant& Data) {
  int32_t MaxLen = -1;
  wsGetData(Data, MaxLen);
}
void nwTLS::wsGetData(nw::Variant& Data, int32_t& MaxLen) { impl_->GetData(Data, MaxLen); }
void nwTLS::Shutdown() { impl_->Shutdown(); }
void nwTLS::ClearLastError() { impl_->ClearLastError(); }

void nw::TlsClient::GetData(nw::Variant& Data, int32_t& MaxLen) {
  // What passed through waits in the TCP object's buffer.
  auto tcp = Tcp();
  if (plain.StoredBytes() == 0 && tcp && (!Use() || state == nwTLSIdle)) {
    tcp->wsGetData(Data, MaxLen);
    return;
  }
  nw::GetBufferedData(plain, Data, MaxLen);
}

// ------------------------------------------------------------- attachment --

void nw::TlsClient::Attach(const std::shared_ptr<nwTCP>& lSo) {
  if (!lSo) return;
  auto self = Hold();
  if (const auto it = gHeld.find(lSo); it != gHeld.end() && it->second != this) {
    RaiseError(errors::kTlsInUse, false);
    return;
  }
  Detach();
  UseTCP(lSo);
  gHeld[lSo] = this;
  held_ = lSo;
  std::weak_ptr<void> keeper = Hold();
  const auto took = [this, keeper](int32_t sent) {
    if (auto held = keeper.lock(); held && transmitting_) transmitted_ = sent;
  };
  sends_.push_back(lSo->SendComplete.Connect([took] { took(INT32_MAX); }));
  sends_.push_back(lSo->SendProgress.Connect([took](int32_t& BytesSent, int32_t&) { took(BytesSent); }));
  sends_.push_back(lSo->SendReady.Connect([this, keeper] {
    if (auto held = keeper.lock()) TcpSendReady();
  }));
}

void nw::TlsClient::Detach() {
  sends_.clear();
  if (const auto it = gHeld.find(held_); it != gHeld.end() && it->second == this) gHeld.erase(it);
  held_.reset();
  EndSession();
  ReleaseTCP();
}

void nw::TlsClient::Follow(const Predecessor& proxy) {
  chain_.clear();
  viaProxy_ = true;
  proxyHost_ = proxy.proxy->RemoteHost();
  const Outlets* outlets = proxy.proxy->PassesOnTo();
  std::weak_ptr<void> keeper = Hold();
  chain_.push_back(outlets->successful.Connect([this, keeper] {
    if (auto held = keeper.lock(); held && state == nwTLSWaiting) BeginHandshake();
  }));
  chain_.push_back(outlets->dataArrival.Connect([this, keeper](int32_t& BytesTotal) {
    if (auto held = keeper.lock()) ProxyCore::TcpDataArrival(BytesTotal);
  }));
  chain_.push_back(
      outlets->rawDataStream.Connect([this, keeper](nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) {
        if (auto held = keeper.lock()) ProxyCore::TcpRawDataStream(bReadA, bAmount, IsOOB);
      }));
}

// ---------------------------------------------- what the proxy core asks --

std::string nw::TlsClient::ErrorText(int32_t code) const { return nw::TlsErrorText(code); }

void nw::TlsClient::RaiseErrorEvent() {
  // Copies: a handler's change to its arguments changes nothing here.
  int32_t ErrorCode = lastErrorCode_;
  std::string ErrorText = lastErrorString_;
  nw::Raise(owner.TLSError, ErrorCode, ErrorText);
}

void nw::TlsClient::ResetProtocol() {
  EndSession();
  plain.Flush();
  protocol.clear();
  cipher.clear();
  peerSubject.clear();
  peerIssuer.clear();
  peerFingerprint.clear();
  alpnSelected.clear();
}

void nw::TlsClient::EndSession() {
  session_.reset();
  state = nwTLSIdle;
  chain_.clear();
  viaProxy_ = false;
  backlog_.clear();
  awaitingRoom_ = cutShort_ = closeWhenSent_ = shutDown_ = false;
  piece_ = 0;
  closer_->Stop();
}

// ------------------------------------------------ the TCP object's events --

void nw::TlsClient::TcpConnected() {
  EndSession();
  plain.Flush();
  if (!BeginConnection()) return;
  // The time-out counts from the hand-shake's own start.
  HandshakeDone();
  if (auto proxy = PredecessorOf(Tcp()); proxy.proxy != nullptr) {
    Follow(proxy);
    state = nwTLSWaiting;
    return;
  }
  BeginHandshake();
}

void nw::TlsClient::TcpClosed() {
  EndOfConnection();
  // Waiting, the proxy object in front tells of its own failure.
  const bool handshaking = state == nwTLSHandshaking;
  EndSession();
  // A close of this object's own error is no news.
  if (handshaking && Use() && !Ended()) RaiseError(errors::kTlsPeerClosed, false);
}

void nw::TlsClient::TcpError(int32_t& /*ErrNumber*/, std::string& /*ErrStr*/) {
  // The TCP object reports its own error and closes without Closed.
  EndOfConnection();
  EndSession();
}

void nw::TlsClient::TcpDataArrival(int32_t& BytesTotal) {
  if (!viaProxy_) ProxyCore::TcpDataArrival(BytesTotal);
}

void nw::TlsClient::TcpRawDataStream(nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) {
  if (!viaProxy_) ProxyCore::TcpRawDataStream(bReadA, bAmount, IsOOB);
}

void nw::TlsClient::TcpSendReady() {
  if (!awaitingRoom_) return;
  awaitingRoom_ = false;
  const uint64_t epoch = Epoch();
  if (!Flush() || epoch != Epoch()) return;
  if (closeWhenSent_) {
    CloseWhenSent();
    return;
  }
  if (std::exchange(cutShort_, false)) Raise(owner.SendReady);
}

// ---------------------------------------------------------- the hand-shake --

void nw::TlsClient::StartTLS() {
  auto self = Hold();
  if (!Use() || state != nwTLSIdle) return;
  auto tcp = Tcp();
  if (!tcp || tcp->State() != sckTCPConnected) {
    RaiseError(errors::kTlsNotConnected, false);
    return;
  }
  EndSession();
  plain.Flush();
  BeginConnection();
  if (auto proxy = PredecessorOf(tcp); proxy.proxy != nullptr) Follow(proxy);
  BeginHandshake();
}

void nw::TlsClient::BeginHandshake() {
  auto tcp = Tcp();
  if (!tcp) return;
  std::string failure;
  if (!context_ || !(context_->Of() == settings)) {
    context_ = nw::tls::TlsContext::Shared(settings, failure);
    if (!context_) {
      RaiseError(errors::kTlsSetupFailed, ErrorText(errors::kTlsSetupFailed) + ": " + failure, true);
      return;
    }
  }
  std::string peer;
  if (!settings.server) peer = !serverName.empty() ? serverName : viaProxy_ ? proxyHost_ : tcp->RemoteHost();
  auto session = nw::tls::TlsSession::Make(
      context_, peer, [this](int32_t code, const std::string& reason) { return Verified(code, reason); }, failure);
  if (!session) {
    RaiseError(errors::kTlsSetupFailed, ErrorText(errors::kTlsSetupFailed) + ": " + failure, true);
    return;
  }
  session_ = std::move(session);
  state = nwTLSHandshaking;
  CountHandshake();
  Advance(false, false);
}

bool nw::TlsClient::Verified(int32_t code, const std::string& reason) {
  if (Abandoned()) return false;
  const uint64_t epoch = Epoch();
  int32_t ErrorCode = code;
  std::string ErrorText = reason;
  nw::Boolean bAccept = false;
  nw::Raise(owner.CertificateError, ErrorCode, ErrorText, bAccept);
  // A handler that closed, reset or let go has ended the hand-shake.
  return static_cast<bool>(bAccept) && epoch == Epoch() && !Abandoned();
}

void nw::TlsClient::Settle() {
  protocol = session_->Protocol();
  cipher = session_->Cipher();
  peerSubject = session_->PeerSubject();
  peerIssuer = session_->PeerIssuer();
  peerFingerprint = session_->PeerFingerprint();
  alpnSelected = session_->AlpnSelected();
}

// ------------------------------------------------------------ records in --

// Negotiate, Advance and TcpSendReady run under the hold of the event
// that called them, and take none of their own: a handler that lets go
// leaves that hold alone, which Abandoned tells.
void nw::TlsClient::Negotiate(nw::proxy::Arrival& in) {
  if (!Use() || state == nwTLSIdle || state == nwTLSWaiting) {
    in.PassOn(owner.DataArrival, owner.RawDataStream);
    return;
  }
  const nw::ByteArray bytes = in.TakeAll();
  // After the peer's close_notify its bytes are no data of the connection;
  // after this object's, only the peer's answer is looked for.
  if (!session_ || (state == nwTLSClosing && !shutDown_)) return;
  session_->Feed(bytes.data(), bytes.size());
  Advance(in.Raw(), in.OutOfBand());
}

void nw::TlsClient::Advance(bool raw, nw::Boolean oob) {
  // Kept for the length of the call: a handler may end the session.
  const std::shared_ptr<nw::tls::TlsSession> session = session_;
  const uint64_t epoch = Epoch();
  const auto overtaken = [&] { return epoch != Epoch() || Abandoned() || session != session_; };
  std::string failure;
  if (state == nwTLSHandshaking) {
    const auto outcome = session->Handshake(failure);
    if (overtaken()) return;
    if (outcome == nw::tls::TlsSession::Outcome::Rejected) {
      // The alert that tells the peer goes out before the close.
      Flush();
      RaiseError(errors::kTlsCertificateRejected, ErrorText(errors::kTlsCertificateRejected) + ": " + failure, true);
      return;
    }
    if (outcome == nw::tls::TlsSession::Outcome::Failed) {
      Flush();
      RaiseError(errors::kTlsHandshakeFailed, ErrorText(errors::kTlsHandshakeFailed) + ": " + failure, true);
      return;
    }
    // The last flight of a client goes out with what a Secured handler
    // sends at once (one send, not two that Nagle's rule would hold apart).
    if (outcome == nw::tls::TlsSession::Outcome::Pending || settings.server) {
      Flush();
      if (overtaken() || outcome == nw::tls::TlsSession::Outcome::Pending) return;
    }
    HandshakeDone();
    ClearErrorState();
    Settle();
    state = nwTLSSecured;
    Raise(owner.Secured);
    // The last flight goes out even when the handler let the object go.
    if (session == session_) Flush();
    if (overtaken()) return;
  }
  if (state != nwTLSSecured && state != nwTLSClosing) return;
  nw::ByteArray bytes;
  const auto reading = session->Read(bytes, failure);
  // A key update or a ticket may want an answer.
  Flush();
  if (overtaken()) return;
  if (state == nwTLSSecured && !bytes.empty() && (!Deliver(raw, oob, bytes) || overtaken())) return;
  if (reading == nw::tls::TlsSession::Reading::Failed) {
    RaiseError(errors::kTlsBadRecord, ErrorText(errors::kTlsBadRecord) + ": " + failure, true);
  } else if (reading == nw::tls::TlsSession::Reading::CloseNotify) {
    const bool answer = shutDown_;
    state = nwTLSClosing;
    shutDown_ = false;
    session->CloseNotify();
    Flush();
    if (overtaken()) return;
    Raise(owner.ClosedClean);
    // After a Shutdown this was the answer, and the close is this object's;
    // otherwise the peer's own close follows (the TCP object's Closed).
    if (!overtaken() && answer) CloseWhenSent();
  }
}

bool nw::TlsClient::Deliver(bool raw, nw::Boolean oob, nw::ByteArray& bytes) {
  if (Abandoned()) return false;
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX - 1)) {
    RaiseError(errors::kTlsBadRecord, ErrorText(errors::kTlsBadRecord) + ": more plaintext than one event holds",
               true);
    return false;
  }
  int32_t amount = static_cast<int32_t>(bytes.size());
  if (raw) {
    // The TCP object's shape: the bytes and one spare zero.
    bytes.push_back(0);
    nw::Raise(owner.RawDataStream, bytes, amount, oob);
    return true;
  }
  if (!plain.BufferReadIn(std::move(bytes), amount)) {
    RaiseError(errors::kTlsBadRecord, ErrorText(errors::kTlsBadRecord) + ": no room for the plaintext", true);
    return false;
  }
  nw::Raise(owner.DataArrival, amount);
  return true;
}

// ----------------------------------------------------------- records out --

// A send larger than the room the socket has left is cut short after the
// full segments it filled, none of which ends a write, and a Linux peer
// holds its acknowledgement of a lone such segment for its delayed-ACK time
// (40 ms): only that acknowledgement makes room again. A send buffer
// smaller than two segments -- an nwTCP stores 9,898 bytes from the start,
// and a loopback segment is 64 KB -- would stall so at every refill. Linux
// tells of room once a third of the send buffer is free, so pieces of that
// size are taken whole and each ends a write of its own.
std::size_t nw::TlsClient::SendPiece(const nwTCP& tcp) {
  const int32_t buffer = nw::ReadOption(tcp.SocketHandle(), win::WS_SOL_SOCKET, win::WS_SO_SNDBUF);
  return buffer >= 3 ? static_cast<std::size_t>(buffer / 3) : SIZE_MAX;
}

bool nw::TlsClient::Flush() {
  if (session_ && session_->HasOutput()) session_->TakeOutput(backlog_);
  if (awaitingRoom_) return backlog_.empty();
  auto tcp = Tcp();
  // The buffer is asked at the first records, after the socket was found
  // full, and while the records outgrow a piece.
  if (tcp && !backlog_.empty() && (piece_ == 0 || backlog_.size() > piece_)) piece_ = SendPiece(*tcp);
  // Kept: a handler of the TCP object's events may end the session, whose
  // records then go no further.
  const std::size_t piece = piece_;
  const uint64_t epoch = Epoch();
  // A send the TCP object takes in part is tried again at once: only one
  // that takes nothing (the socket is full) is followed by its SendReady.
  while (!backlog_.empty() && tcp) {
    const std::size_t offered = std::min(backlog_.size(), piece);
    transmitting_ = true;
    transmitted_ = -1;
    // Lent to the send and taken back: wsSendData leaves its Data as it is.
    nw::Variant records(std::move(backlog_));
    if (offered < std::get<std::string>(records).size()) {
      tcp->wsSendData(std::get<std::string>(records).substr(0, offered));
    } else {
      tcp->wsSendData(records);
    }
    backlog_ = std::move(std::get<std::string>(records));
    transmitting_ = false;
    // Nothing taken: the connection is gone (its close or error tells).
    // Or a handler ended the session.
    if (transmitted_ < 0 || epoch != Epoch()) {
      backlog_.clear();
      return false;
    }
    const std::size_t taken = std::min(static_cast<std::size_t>(transmitted_), offered);
    if (taken == 0) {
      awaitingRoom_ = true;
      piece_ = 0;
      return false;
    }
    backlog_.erase(0, taken);
  }
  return backlog_.empty();
}

void nw::TlsClient::CloseWhenSent() {
  if (!backlog_.empty()) {
    closeWhenSent_ = true;
    return;
  }
  closeWhenSent_ = false;
  if (auto tcp = Tcp()) tcp->wsClose();
}

void nw::TlsClient::SendData(const nw::Variant& Data) {
  auto self = Hold();
  const nw::DataBytes bytes(Data);
  const std::size_t size = bytes.size();
  if (size == 0) throw nw::RuntimeError(nw::RuntimeError::SubscriptOutOfRange);
  if (size > static_cast<std::size_t>(INT32_MAX)) throw nw::RuntimeError(nw::RuntimeError::Overflow);
  if (state != nwTLSSecured || !session_) return;
  const int32_t n = static_cast<int32_t>(size);
  if (!backlog_.empty()) {
    cutShort_ = true;
    int32_t BytesSent = 0;
    int32_t bytesRemaining = n;
    if (!Abandoned()) nw::Raise(owner.SendProgress, BytesSent, bytesRemaining);
    return;
  }
  const uint64_t epoch = Epoch();
  const std::shared_ptr<nw::tls::TlsSession> session = session_;
  std::size_t done = 0;
  bool room = true;
  while (done < size && room) {
    const std::size_t chunk = std::min(kRecordData, size - done);
    std::string failure;
    if (!session->Write(bytes.data() + done, chunk, failure)) {
      RaiseError(errors::kTlsBadRecord, ErrorText(errors::kTlsBadRecord) + ": " + failure, true);
      return;
    }
    done += chunk;
    room = Flush();
    if (epoch != Epoch() || session != session_) return;
  }
  if (done == size) {
    Raise(owner.SendComplete);
    return;
  }
  cutShort_ = true;
  int32_t BytesSent = static_cast<int32_t>(done);
  int32_t bytesRemaining = n - BytesSent;
  if (!Abandoned()) nw::Raise(owner.SendProgress, BytesSent, bytesRemaining);
}

void nw::TlsClient::Shutdown() {
  auto self = Hold();
  if (state == nwTLSSecured && session_) {
    state = nwTLSClosing;
    shutDown_ = true;
    session_->CloseNotify();
    const uint64_t epoch = Epoch();
    Flush();
    if (epoch != Epoch()) return;
    // Closed at once, the socket would reset the connection over the
    // peer's records still unread, and the peer could lose the
    // close_notify: the close waits for the peer's answer or close.
    std::weak_ptr<void> keeper = Hold();
    closer_->Start(handshakeTimeOut, [this, keeper] {
      if (auto held = keeper.lock()) CloseWhenSent();
    });
  } else if (state == nwTLSHandshaking || state == nwTLSWaiting) {
    if (auto tcp = Tcp()) tcp->wsClose();
  }
}
