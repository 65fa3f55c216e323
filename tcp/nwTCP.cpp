// nwTCP: construction and destruction, properties, state changes, error
// reporting, socket creation and the close procedure every other part uses.
#include "norvane5/nwTCP.h"

#include "core/Finish.h"
#include "core/Helpers.h"
#include "core/MessageHooks.h"
#include "core/Session.h"
#include "core/StateChange.h"
#include "core/SocketCommon.h"
#include "core/nwBuffer.h"
#include "norvane5/nwDNS.h"
#include "norvane5/nwSocketOptions.h"
#include "norvane5/nwWinsockInfo.h"
#include "platform/win.h"
#include "tcp/TcpAddress.h"

#include <unordered_map>
#include <utility>

namespace {

// Which object holds which socket, so that wsAccept never hands one socket
// to two objects. Library state is per thread.
thread_local std::unordered_map<int32_t, nwTCP*> gSocketOwners;

}  // namespace

std::shared_ptr<nwTCP> nwTCP::New() {
  std::shared_ptr<nwTCP> tcp(new nwTCP());
  tcp->started_ = nw::StartWinsock();
  tcp->hwnd_ = nw::NotifyHandle();
  nw::SubscribeMessage(tcp, tcp->hwnd_, nw::kTcpSocketMessage);
  nw::RouteMessage(tcp.get(), tcp->hwnd_, nw::kTcpSocketMessage, tcp->socketHandle_);
  nw::SubscribeMessage(tcp, tcp->hwnd_, nw::kTimerTickMessage);
  return tcp;
}

nwTCP::nwTCP()
    : winsockInfo_(nwWinsockInfo::New()),
      resolver_(nwDNS::New()),
      socketOptions_(nwSocketOptions::New()),
      buffer_(std::make_unique<nwBuffer>()) {}

nwTCP::~nwTCP() {
  // Handlers of the close below may still reach this object through a
  // plain pointer; nothing may start a new socket or look-up any more.
  dying_ = true;
  nw::UnsubscribeMessage(this, hwnd_, nw::kTcpSocketMessage);
  nw::UnsubscribeMessage(this, hwnd_, nw::kTimerTickMessage);
  winsockInfo_.reset();
  resolver_.reset();
  CloseSock(true);
  // A handler of that close may have cut it short; the socket goes anyway.
  if (socketHandle_ != -1) {
    if (ending_ != Ending::Released) ReleaseSock(Lingering::Off);
    AssignSocket(-1);
  }
  socketOptions_->RegisterForUse(-1);
  socketOptions_.reset();
  buffer_->Flush();
  buffer_.reset();
  // A session this object never got must not be stopped on another's behalf.
  if (started_) nw::StopWinsock();
}

// ------------------------------------------------------------- properties --

nw::Boolean nwTCP::IsReadAble() const { return isReadAble_; }
nw::Boolean nwTCP::IsWriteAble() const { return isWriteAble_; }

std::string nwTCP::LastErrorString() {
  std::string text;
  text.swap(lastErrorString_);
  return text;
}

int32_t nwTCP::LastErrorCode() { return std::exchange(lastErrorCode_, 0); }

nw::Boolean nwTCP::UseByteCounting() const { return useByteCounting_; }
void nwTCP::UseByteCounting(nw::Boolean value) { useByteCounting_ = value; }
int32_t nwTCP::BytesSent() const { return bytesSent_; }
int32_t nwTCP::BytesReceived() const { return bytesReceived_; }
void nwTCP::Tag(const std::string& value) { tag_ = value; }
std::string nwTCP::Tag() const { return tag_; }
void nwTCP::UseBuffer(nw::Boolean value) { useBuffer_ = value; }
nw::Boolean nwTCP::UseBuffer() const { return useBuffer_; }
void nwTCP::ConnectionTimeOut(int16_t value) { connectionTimeOut_ = value < 0 ? int16_t{0} : value; }
int16_t nwTCP::ConnectionTimeOut() const { return connectionTimeOut_; }
std::shared_ptr<nwWinsockInfo> nwTCP::WinsockInfo() const { return winsockInfo_; }
int32_t nwTCP::SocketHandle() const { return socketHandle_; }
std::shared_ptr<nwSocketOptions> nwTCP::SocketOptions() const { return socketOptions_; }
int32_t nwTCP::LocalPort() const { return localPort_; }

void nwTCP::LocalPort(int32_t value) {
  if (value >= 0) localPort_ = value;
}

std::string nwTCP::RemotePort() const { return remotePort_; }

void nwTCP::RemotePort(const std::string& value) {
  int32_t number = 0;
  if (!nw::ReadWholeNumber(value, number)) throw nw::RuntimeError(nw::RuntimeError::TypeMismatch);
  if (number >= 0) remotePort_ = std::to_string(number);
}

std::string nwTCP::RemoteHostIP() const { return remoteHostIP_; }

void nwTCP::RemoteHost(const std::string& value) {
  if (value == remoteHost_) return;
  remoteHostIP_ = nw::IsDottedIP(value) ? value : std::string();
  remoteHost_ = value;
}

std::string nwTCP::RemoteHost() const { return remoteHost_; }
nwTCPState nwTCP::State() const { return state_; }

void nwTCP::ClearLastError() {
  lastErrorCode_ = 0;
  lastErrorString_.clear();
}

// ---------------------------------------------------------------- routing --

// The registry routes socket notifications by socket (the object keys its
// subscription with its socket whenever that changes); every object hears
// every tick. Each handler still filters first and holds on to the object
// only when it has work to do.
int32_t nwTCP::WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) {
  if (iMsg == nw::kTimerTickMessage) {
    CheckTimeOut();
    ResumeAccepts();
  } else if (iMsg == nw::kTcpSocketMessage) {
    SockMessage(hwnd, iMsg, wParam, lParam);
  }
  return 0;
}

// ------------------------------------------------------ state and errors --

void nwTCP::SetState(nwTCPState newState) {
  nw::AnnounceState(newState, state_, announcing_, sockId_, opSeq_, StateChange);
}

int32_t nwTCP::RaiseSockError() {
  const int32_t code = nw::LastSockError();
  return code == 0 ? 0 : ReportSockError(code);
}

int32_t nwTCP::ReportSockError(int32_t code) {
  return nw::ReportSockError(code, lastErrorCode_, lastErrorString_, Error);
}

void nwTCP::RaiseOwnError(int32_t code, const std::string& text) { nw::RaiseOwnError(Error, code, text); }

void nwTCP::RegistrationFailed() {
  const Mark m = Here();
  RaiseOwnError(11005, "Can not create async sockets for this class.");
  if (!Unchanged(m)) return;
  SetState(sckTCPError);
  if (!Unchanged(m)) return;
  CloseSock(true);
}

bool nwTCP::SockFailed() {
  const int32_t code = nw::LastSockError();
  return code != 0 && FailWith(code);
}

bool nwTCP::FailWith(int32_t code) {
  const uint64_t sock = sockId_;
  // A handler that throws leaves the error as fatal as it came.
  bool fatal = true;
  nw::RunThenFinish([&] { fatal = ReportSockError(code) > 0; }, [&] {
    if (fatal && sockId_ == sock) CloseSock(true);
  });
  return fatal;
}

bool nwTCP::IsPeerConnected(int32_t socket) {
  if (socket == 0) socket = socketHandle_;
  // A handle this object has already closed may by now belong to someone else.
  if (socket == socketHandle_ && ending_ == Ending::Released) return false;
  win::SOCKADDR_IN peer;
  return nw::PeerAddress(socket, peer);
}

bool nwTCP::HasPeer() {
  if (ending_ == Ending::Released) return false;
  return win::HasPeer(socketHandle_);
}

// ----------------------------------------------------------------- sockets --

void nwTCP::AssignSocket(int32_t socket) {
  if (socketHandle_ != -1) {
    auto it = gSocketOwners.find(socketHandle_);
    if (it != gSocketOwners.end() && it->second == this) gSocketOwners.erase(it);
  }
  socketHandle_ = socket;
  nw::RouteMessage(this, hwnd_, nw::kTcpSocketMessage, socket);
  ending_ = Ending::Open;
  sendCutShort_ = false;
  ++sockId_;
  if (socket != -1) gSocketOwners[socket] = this;
}

bool nwTCP::OwnsSocket(int32_t socket) const {
  return socketHandle_ != -1 && socket == socketHandle_ && ending_ != Ending::Released;
}

nwTCP* nwTCP::OwnerOf(int32_t socket) {
  auto it = gSocketOwners.find(socket);
  return it == gSocketOwners.end() ? nullptr : it->second;
}

nwTCP::Made nwTCP::NewSock() {
  const int32_t s = win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
  if (s == win::INVALID_SOCKET) {
    RaiseSockError();
    return Made::Failed;
  }
  if (socketHandle_ != -1) {
    const Mark m = Here();
    int32_t OldHandle = socketHandle_;
    int32_t NewHandle = s;
    NewSocketHandle.Raise(OldHandle, NewHandle);
    if (Unchanged(m)) CloseSock(true);
    if (!SameOperation(m) || socketHandle_ != -1) {
      // A handler started something of its own; the new socket is not needed.
      win::closesocket(s);
      return Made::Superseded;
    }
  }
  AssignSocket(s);
  socketOptions_->RegisterForUse(s);
  ClearLastError();
  return Made::Yes;
}

void nwTCP::ReleaseSock(Lingering lingering) {
  const int32_t s = socketHandle_;
  if (lingering == Lingering::Off) {
    socketOptions_->RegisterForUse(s);
    socketOptions_->Linger(false);
  }
  win::closesocket(s);
  // The platform hands the same number to the next socket; unregistering
  // makes sure the next registration re-applies the stored options.
  socketOptions_->RegisterForUse(-1);
  ending_ = Ending::Released;
}

void nwTCP::CloseSock(bool Silent) {
  if (socketHandle_ == -1) return;
  const uint64_t sock = sockId_;
  if (ending_ != Ending::Released) {
    // Asked before the shutdown: once a peer that has closed its end gets
    // our FIN too, the connection is gone and with it the peer's address.
    const bool hadPeer = !Silent && ending_ == Ending::Open && IsPeerConnected(socketHandle_);
    win::shutdown(socketHandle_, win::WS_SD_SEND);
    win::WSAAsyncSelect(socketHandle_, hwnd_, 0, 0);
    if (hadPeer) {
      ending_ = Ending::ClosedRaised;
      try {
        Closed.Raise();
      } catch (...) {
        // The close goes on without the handler, then its exception.
        if (sockId_ == sock) CloseSock(true);
        throw;
      }
      if (sockId_ != sock) return;  // the handler closed or replaced it
    }
    ReleaseSock(Lingering::Off);
  }
  nw::RunThenFinish([&] { SetState(sckTCPClosed); }, [&] {
    if (sockId_ == sock) ForgetSocket();
  });
}

void nwTCP::ForgetSocket() {
  isWriteAble_ = false;
  isReadAble_ = false;
  AssignSocket(-1);
  localPort_ = 0;
  remotePort_.clear();
  timeoutTicks_ = 0;
  connectPending_ = false;
  bytesReceived_ = 0;
  bytesSent_ = 0;
  remoteHost_.clear();
  remoteHostIP_.clear();
  nw::HandOverUnread(*buffer_, DataUnRead);
}

void nwTCP::wsClose() {
  auto self = Hold();
  BeginOperation();
  CancelResolve();
  if (socketHandle_ == -1) {
    // A connect without a socket yet: looking its name up, or inside its
    // own events before the socket is made.
    if (state_ == sckTCPConnecting || state_ == sckTCPResolvingHost || state_ == sckTCPResolvedHost) {
      SetState(sckTCPClosed);
    }
    return;
  }
  if (ending_ == Ending::Open && IsPeerConnected(socketHandle_)) {
    const uint64_t sock = sockId_;
    win::WSAAsyncSelect(socketHandle_, hwnd_, 0, 0);
    // Closed at once, with the linger the caller chose: Linger(true) ends
    // the connection with a reset, and the stored value stays.
    ReleaseSock(Lingering::AsSet);
    nw::RunThenFinish([&] { Closed.Raise(); }, [&] {
      if (sockId_ == sock) CloseSock(false);
    });
    return;
  }
  CloseSock(false);
}
