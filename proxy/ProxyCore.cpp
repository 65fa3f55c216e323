/*
 * Carries a connection from attachment to its end and leaves the decoding of bytes to the derived
 * protocol. UseTCP attaches the TCP object, BeginConnection starts a connection and its time-out,
 * and each data event becomes an Arrival handed to Negotiate. Two members guard against handlers
 * that interfere: a change of epoch_ stops an EachStep loop under way, and ended_ drops data after
 * a closing error until BeginConnection or UseTCP clears it.
 */
#include "proxy/ProxyCore.h"

#include "core/Helpers.h"
#include "norvane5/nwTCP.h"
#include "proxy/HandshakeTimer.h"

#include <utility>

namespace nw::proxy {

ProxyCore::ProxyCore(const Protocol& protocol) : protocol_(protocol), handshake_(HandshakeTimer::New()) {}

ProxyCore::~ProxyCore() = default;

// ------------------------------------------------------------- properties --

void ProxyCore::RemoteHost(const std::string& value) {
  // Setting the same name again keeps an address that ResolvedHostIP stored for it.
  if (value == remoteHost_) return;
  remoteHostIP_ = IsDottedIP(value) ? value : std::string();
  remoteHost_ = value;
}

void ProxyCore::Use(Boolean value) {
  if (value == use_) return;
  // Keeps the owner alive until the reset is through, should a handler let go of it during the
  // close.
  auto self = Hold();
  use_ = value;
  CloseAndReset();
}

int32_t ProxyCore::TakeLastErrorCode() { return std::exchange(lastErrorCode_, 0); }

std::string ProxyCore::TakeLastErrorString() {
  std::string text = lastErrorString_;
  if (!lastErrorString_.empty()) lastErrorString_ = "No Error";
  return text;
}

void ProxyCore::ClearLastError() {
  lastErrorCode_ = 0;
  lastErrorString_ = "No Error";
}

// ------------------------------------------------------------- attachment --

void ProxyCore::UseTCP(const std::shared_ptr<nwTCP>& lSo) {
  if (!lSo) return;
  auto self = Hold();
  // A protocol with version 0 skips this check, since it shares the TCP object with the proxy
  // ahead of it.
  if (const int32_t holder = Attachment::HolderVersion(lSo); holder != 0 && protocol_.version != 0) {
    RaiseError(protocol_.inUseCode, Attachment::InUseText(holder), protocol_.inUseCloses);
    return;
  }
  ReleaseTCP();
  Reset();
  ended_ = false;
  tcp_.Attach(lSo, protocol_.version, owner_, *this);
}

ProxyCore::Predecessor ProxyCore::PredecessorOf(const std::shared_ptr<nwTCP>& tcp) {
  Attachment::Holder holder = Attachment::HolderOf(tcp);
  auto* proxy = dynamic_cast<ProxyCore*>(holder.receiver);
  if (proxy == nullptr || !proxy->use_ || !proxy->outlets_) return {};
  return {std::move(holder.hold), proxy};
}

void ProxyCore::ReleaseTCP() {
  if (!tcp_.Attached()) return;
  tcp_.Release();
  handshake_->Stop();
  ++epoch_;
}

void ProxyCore::TcpDataArrival(int32_t& BytesTotal) {
  Arrival in(Tcp(), BytesTotal);
  if (ended_) {
    // These bytes wait in the TCP object's buffer, so they are taken out and dropped; raw data
    // comes with its event and needs no draining.
    in.TakeAll();
    return;
  }
  Negotiate(in);
}

void ProxyCore::TcpRawDataStream(ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB) {
  if (ended_) return;
  Arrival in(bReadA, bAmount, IsOOB);
  Negotiate(in);
}

// ------------------------------------------------ errors, resets, sending --

void ProxyCore::RaiseError(int32_t code, bool close) { RaiseError(code, ErrorText(code), close); }

void ProxyCore::RaiseError(int32_t code, const std::string& text, bool close) {
  if (Abandoned()) return;
  if (code != lastRaised_) {
    lastErrorCode_ = code;
    lastErrorString_ = text;
    RaiseErrorEvent();
  }
  // A repeat is told once, but it ends the connection all the same.
  if (close) {
    // Set before wsClose, so data events raised during the close are already ignored.
    ended_ = true;
    ++epoch_;
    handshake_->Stop();
    if (auto tcp = Tcp()) tcp->wsClose();
    // Otherwise the Closed of a connected socket resets.
    if (protocol_.closeResets) Reset();
  }
  // Stored last because Reset sets it to 0: when 11220 is raised twice, the second call finds
  // 11220 here and skips the event.
  lastRaised_ = code;
}

void ProxyCore::CloseAndReset() {
  if (auto tcp = Tcp()) tcp->wsClose();
  Reset();
}

void ProxyCore::Reset() {
  handshake_->Stop();
  ClearErrorState();
  ResetProtocol();
  ++epoch_;
}

void ProxyCore::ClearErrorState() {
  lastRaised_ = 0;
  ClearLastError();
}

void ProxyCore::Send(const std::string& message) {
  if (auto tcp = Tcp()) tcp->wsSendData(message, Msg_NORMAL);
}

// ------------------------------------------------------------ connections --

bool ProxyCore::BeginConnection() {
  ++epoch_;
  ended_ = false;
  if (!use_) {
    Reset();
    return false;
  }
  lastRaised_ = 0;  // a new connection: its errors are its own
  CountHandshake();
  return true;
}

void ProxyCore::CountHandshake() {
  // Held weakly, so a running count does not keep the owner alive; the callback locks it for the
  // length of HandshakeExpired.
  std::weak_ptr<void> owner = owner_;
  handshake_->Start(handshakeTimeOut, [owner, this] {
    if (auto held = owner.lock()) HandshakeExpired();
  });
}

void ProxyCore::EndOfConnection() {
  ++epoch_;
  handshake_->Stop();
}

void ProxyCore::HandshakeDone() { handshake_->Stop(); }

void ProxyCore::HandshakeExpired() { RaiseError(protocol_.silentCode, true); }

}  // namespace nw::proxy
