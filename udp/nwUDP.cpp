// nwUDP: construction and destruction, properties, state changes, error
// reporting, socket creation, binding and the close procedure every other
// part uses.
#include "norvane5/nwUDP.h"

#include "core/Helpers.h"
#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "core/StateChange.h"
#include "core/SocketAddress.h"
#include "core/SocketCommon.h"
#include "core/nwBuffer.h"
#include "norvane5/nwDNS.h"
#include "norvane5/nwSocketUDPOptions.h"
#include "norvane5/nwWinsockInfo.h"
#include "platform/win.h"

#include <utility>

namespace {

constexpr int32_t kDatagramEvents = win::FD_READ | win::FD_WRITE;

}  // namespace

std::shared_ptr<nwUDP> nwUDP::New() {
  std::shared_ptr<nwUDP> udp(new nwUDP());
  udp->hwnd_ = nw::NotifyHandle();
  nw::SubscribeMessage(udp, udp->hwnd_, nw::kUdpSocketMessage);
  nw::RouteMessage(udp.get(), udp->hwnd_, nw::kUdpSocketMessage, udp->socketHandle_);
  return udp;
}

nwUDP::nwUDP()
    : started_(nw::StartWinsock()),
      winsockInfo_(nwWinsockInfo::New()),
      socketOptions_(nwSocketUDPOptions::New()),
      resolver_(nwDNS::New()),
      buffer_(std::make_unique<nwBuffer>()) {}

nwUDP::~nwUDP() {
  // Handlers of the close below may still reach this object through a
  // plain pointer; nothing may start a new socket or look-up any more.
  dying_ = true;
  nw::UnsubscribeMessage(this, hwnd_, nw::kUdpSocketMessage);
  CloseSock();
  winsockInfo_.reset();
  resolver_.reset();
  buffer_->Flush();
  buffer_.reset();
  socketOptions_->RegisterForUse(-1);
  socketOptions_.reset();
  // A session this object never got must not be stopped on another's behalf.
  if (started_) nw::StopWinsock();
}

// ------------------------------------------------------------- properties --

int32_t nwUDP::BytesSent() const { return bytesSent_; }
int32_t nwUDP::BytesReceived() const { return bytesReceived_; }
int32_t nwUDP::SocketHandle() const { return socketHandle_; }
nw::Boolean nwUDP::UseByteCounting() const { return useByteCounting_; }
void nwUDP::UseByteCounting(nw::Boolean value) { useByteCounting_ = value; }
void nwUDP::Tag(const std::string& value) { tag_ = value; }
std::string nwUDP::Tag() const { return tag_; }
std::shared_ptr<nwSocketUDPOptions> nwUDP::SocketOptions() const { return socketOptions_; }
nw::Boolean nwUDP::HostResolved() const { return hostResolved_; }
void nwUDP::UseBuffer(nw::Boolean value) { useBuffer_ = value; }
nw::Boolean nwUDP::UseBuffer() const { return useBuffer_; }
nw::Boolean nwUDP::IsReadAble() const { return isReadAble_; }
nw::Boolean nwUDP::IsWriteAble() const { return isWriteAble_; }
std::string nwUDP::RemoteHostIP() const { return remoteHostIP_; }

void nwUDP::RemoteHost(const std::string& value) {
  if (value == remoteHost_) return;
  auto self = Hold();
  remoteHost_ = value;
  hostResolved_ = nw::IsDottedIP(value);
  remoteHostIP_ = hostResolved_ ? value : std::string();
  ++opSeq_;
  // A late answer for the old name must not send the datagram to it.
  if (resolver_) resolver_->CancelDNS();
  CloseSock();
}

std::string nwUDP::RemoteHost() const { return remoteHost_; }
void nwUDP::RemotePort(const std::string& value) { remotePort_ = value; }
std::string nwUDP::RemotePort() const { return remotePort_; }
void nwUDP::LocalPort(const std::string& value) { localPort_ = value; }
std::string nwUDP::LocalPort() const { return localPort_; }
int32_t nwUDP::LastErrorCode() { return std::exchange(lastErrorCode_, 0); }

std::string nwUDP::LastErrorString() {
  std::string text;
  text.swap(lastErrorString_);
  return text;
}

std::shared_ptr<nwWinsockInfo> nwUDP::WinsockInfo() const { return winsockInfo_; }

void nwUDP::ClearLastError() {
  lastErrorCode_ = 0;
  lastErrorString_.clear();
}

// ---------------------------------------------------------------- routing --

// Every object hears every UDP socket notification: only the owner of the
// socket holds on to itself and works.
int32_t nwUDP::WindowProc(int32_t /*hwnd*/, int32_t iMsg, int32_t wParam, int32_t lParam) {
  if (iMsg == nw::kUdpSocketMessage && OwnsSocket(wParam)) SocketCallBack(wParam, lParam);
  return 0;
}

// ------------------------------------------------------ state and errors --

void nwUDP::SetState(nwUDPState newState) {
  nw::AnnounceState(newState, state_, announcing_, sockId_, opSeq_, StateChange);
}

int32_t nwUDP::RaiseSockError() {
  const int32_t code = nw::LastSockError();
  return code == 0 ? 0 : nw::ReportSockError(code, lastErrorCode_, lastErrorString_, Error);
}

void nwUDP::RaiseOwnError(int32_t code, const std::string& text) { nw::RaiseOwnError(Error, code, text); }

nwUDP::Failure nwUDP::SockFailed() {
  if (win::WSAGetLastError() == win::WSAEWOULDBLOCK) return Failure::WouldBlock;
  const uint64_t sock = sockId_;
  if (RaiseSockError() <= 0) return Failure::Kept;
  if (sockId_ == sock) CloseSock();
  return Failure::Fatal;
}

void nwUDP::CountBytes(int32_t amount, Direction direction) {
  if (!useByteCounting_) return;
  nw::CountInto(direction == Direction::Sending ? bytesSent_ : bytesReceived_, amount);
}

// ----------------------------------------------------------------- sockets --

void nwUDP::AssignSocket(int32_t socket) {
  socketHandle_ = socket;
  nw::RouteMessage(this, hwnd_, nw::kUdpSocketMessage, socket);
  released_ = false;
  sendCutShort_ = false;
  ++sockId_;
}

bool nwUDP::OwnsSocket(int32_t socket) const {
  return socketHandle_ != -1 && socket == socketHandle_ && !released_;
}

nwUDP::Made nwUDP::NewSock() {
  const int32_t s = win::socket(win::WS_AF_INET, win::WS_SOCK_DGRAM, win::WS_IPPROTO_UDP);
  if (s == win::INVALID_SOCKET) {
    RaiseSockError();
    return Made::Failed;
  }
  if (socketHandle_ != -1) {
    const Mark m = Here();
    int32_t OldHandle = socketHandle_;
    int32_t NewHandle = s;
    NewSocketHandle.Raise(OldHandle, NewHandle);
    if (Unchanged(m)) CloseSock();
    if (!SameOperation(m) || socketHandle_ != -1) {
      // A handler started something of its own; the new socket is not needed.
      win::closesocket(s);
      return Made::Superseded;
    }
  }
  ClearLastError();
  socketOptions_->RegisterForUse(s);
  AssignSocket(s);
  return Made::Yes;
}

void nwUDP::CloseSock() {
  if (socketHandle_ == -1) return;
  const uint64_t sock = sockId_;
  if (!released_) {
    win::WSAAsyncSelect(socketHandle_, hwnd_, 0, 0);
    win::shutdown(socketHandle_, win::WS_SD_BOTH);  // fails on an unconnected socket; nothing to shut
    win::closesocket(socketHandle_);
    released_ = true;
  }
  SetState(sckUDPClosed);
  if (sockId_ != sock) return;  // a handler closed or replaced it meanwhile
  AssignSocket(-1);
  bytesReceived_ = 0;
  bytesSent_ = 0;
  localPort_ = "0";
  socketOptions_->RegisterForUse(-1);
  nw::HandOverUnread(*buffer_, DataUnRead);
}

// ----------------------------------------------------------------- binding --

void nwUDP::wsBind() {
  std::string lPort;
  wsBind(lPort);
}

void nwUDP::wsBind(std::string& lPort) {
  if (dying_) return;
  auto self = Hold();
  int32_t port = nw::ServicePort(lPort.empty() ? localPort_ : lPort, "UDP");
  if (port == -1) port = 0;  // empty or unknown: any free port
  if (!nw::IsPortNumber(port)) {
    RaiseOwnError(win::WSAEFAULT, "Bad Address");  // starts nothing, ends nothing
    return;
  }
  ++opSeq_;
  const Mark before = Here();
  // When no socket could be made the bind below runs on whatever the
  // object still holds and fails with its own error.
  if (NewSock() == Made::Superseded || !SameOperation(before)) return;

  win::SOCKADDR_IN local = nw::MakeAddress(win::WS_INADDR_ANY, port);
  if (win::bind(socketHandle_, nw::AsSockAddr(local), sizeof local) != 0) {
    SockFailed();
    return;
  }
  if (nw::LocalAddress(socketHandle_, local)) localPort_ = std::to_string(nw::PortOf(local));
  if (win::WSAAsyncSelect(socketHandle_, hwnd_, nw::kUdpSocketMessage, kDatagramEvents) == 0) {
    SetState(sckUDPListening);
  } else {
    RegistrationFailed();
  }
}

void nwUDP::RegistrationFailed() {
  const Mark m = Here();
  RaiseOwnError(11005, "Can not create async sockets for this class.");
  if (!Unchanged(m)) return;
  SetState(sckUDPError);
  if (!Unchanged(m)) return;
  CloseSock();
}
