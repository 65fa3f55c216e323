// nwTCP: the public object over its implementation -- construction and
// destruction, the properties, routing -- and the TCP steps of the close
// procedure every other part uses.
#include "norvane5/nwTCP.h"
#include "runtime/Raise.h"

#include "core/Finish.h"
#include "core/Helpers.h"
#include "core/NotifyMessages.h"
#include "core/nwBuffer.h"
#include "dns/DnsLookup.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwDNS.h"
#include "norvane5/nwSocketOptions.h"
#include "platform/win.h"
#include "tcp/TcpAddress.h"
#include "tcp/TcpSocket.h"

namespace nw {

namespace {

using enum LifeStep;

const SocketKind kTcpKind{
    win::WS_SOCK_STREAM,
    win::WS_IPPROTO_TCP,
    kTcpSocketMessage,
    true,
    sckTCPClosed,
    sckTCPError,
    {Info, Resolver, Session},
    {Subscriptions, Info, Resolver, Close, Options, Buffer, Session},
    {TakeStep::Store, TakeStep::RegisterOptions, TakeStep::ClearError},
    &DnsLookup::Make,
    &TcpSocket::MakeOptions,
    &TcpSocket::RegisterOptionsOf,
    &TcpInitialOptions,
    [](nwDNS& resolver, int32_t family) { resolver.AddressFamily(family); },
};

}  // namespace

TcpSocket::TcpSocket(nwTCP& object) : SocketOf(kTcpKind, object) {}

void TcpSocket::RemotePort(const std::string& value) {
  int32_t number = 0;
  if (!ReadWholeNumber(value, number)) throw RuntimeError(RuntimeError::TypeMismatch);
  if (number >= 0) remotePort.Set(std::to_string(number));
}

void TcpSocket::RemoteHost(const std::string& value) {
  if (value == remoteHost.View()) return;
  remoteHostIP.Set(IsAddressText(value) ? WithoutBrackets(value) : std::string());
  remoteHost.Set(value);
}

// The registry routes socket notifications by socket (the object keys its
// subscription with its socket whenever that changes); every object hears
// every tick. Each handler still filters first and holds on to the object
// only when it has work to do.
int32_t TcpSocket::WindowProc(int32_t /*hwnd*/, int32_t iMsg, int32_t wParam, int32_t lParam) {
  if (iMsg == kTimerTickMessage) {
    CheckTimeOut();
    ResumeAccepts();
  } else if (iMsg == kTcpSocketMessage) {
    SockMessage(wParam, lParam);
  }
  return 0;
}

bool TcpSocket::IsPeerConnected(int32_t socket) {
  if (socket == 0) socket = socketHandle;
  // A handle this object has already closed may by now belong to someone else.
  if (socket == socketHandle && ending == Ending::Released) return false;
  SocketAddress peer;
  return PeerAddress(socket, peer);
}

bool TcpSocket::HasPeer() {
  if (ending == Ending::Released) return false;
  return win::HasPeer(socketHandle);
}

// ------------------------------------------------------------------- close --

void TcpSocket::ReleaseSock(Lingering lingering) {
  const int32_t s = socketHandle;
  if (lingering == Lingering::Off) {
    RegisterOptions(s);
    if (HasOptions()) {
      Options()->Linger(false);
    } else {
      TcpLingerOff(s);
    }
  }
  win::closesocket(s);
  // The platform hands the same number to the next socket; unregistering
  // makes sure the next registration re-applies the stored options.
  RegisterOptions(-1);
  ending = Ending::Released;
}

void TcpSocket::CloseHandle() { ReleaseSock(Lingering::Off); }

bool TcpSocket::ReleaseSocket(bool Silent) {
  const uint64_t sock = sockId;
  // Asked before the shutdown: once a peer that has closed its end gets
  // our FIN too, the connection is gone and with it the peer's address.
  const bool hadPeer = !Silent && ending == Ending::Open && IsPeerConnected(socketHandle);
  win::shutdown(socketHandle, win::WS_SD_SEND);
  win::WSAAsyncSelect(socketHandle, hwnd, 0, 0);
  if (hadPeer) {
    ending = Ending::ClosedRaised;
    try {
      nw::Raise(owner().Closed);
    } catch (...) {
      // The close goes on without the handler, then its exception.
      if (sockId == sock) CloseSock(true);
      throw;
    }
    if (sockId != sock) return false;  // the handler closed or replaced it
  }
  ReleaseSock(Lingering::Off);
  return true;
}

void TcpSocket::ResetFields() {
  isWriteAble = false;
  isReadAble = false;
  localPort = 0;
  remotePort.Clear();
  timeoutTicks = 0;
  connectPending = false;
  remoteHost.Clear();
  remoteHostIP.Clear();
}

void TcpSocket::wsClose() {
  auto self = Hold();
  BeginOperation();
  CancelResolve();
  if (socketHandle == -1) {
    // A connect without a socket yet: looking its name up, or inside its
    // own events before the socket is made.
    if (state == sckTCPConnecting || state == sckTCPResolvingHost || state == sckTCPResolvedHost) {
      SetState(sckTCPClosed);
    }
    return;
  }
  if (ending == Ending::Open && IsPeerConnected(socketHandle)) {
    const uint64_t sock = sockId;
    win::WSAAsyncSelect(socketHandle, hwnd, 0, 0);
    // Closed at once, with the linger the caller chose: Linger(true) ends
    // the connection with a reset, and the stored value stays.
    ReleaseSock(Lingering::AsSet);
    RunThenFinish([&] { nw::Raise(owner().Closed); }, [&] {
      if (sockId == sock) CloseSock(false);
    });
    return;
  }
  CloseSock(false);
}

}  // namespace nw

// ----------------------------------------------------------- the object --

// A member of the implementation, which may call the private constructor.
// The public object and its implementation are one allocation beside the
// shared count: every message reaches both, and the fields it reads meet
// where the one ends and the other begins.
struct nw::TcpSocket::MadeObject final : nwTCP {
  MadeObject() : socket(*this) { impl_ = &socket; }
  // The last close, while the object's members still answer its handlers.
  ~MadeObject() override { socket.Destroy(); }
  MadeObject(const MadeObject&) = delete;
  MadeObject& operator=(const MadeObject&) = delete;

  TcpSocket socket;
};

std::shared_ptr<nwTCP> nwTCP::New() {
  std::shared_ptr<nwTCP> tcp = std::make_shared<nw::TcpSocket::MadeObject>();
  tcp->impl_->Start(tcp);
  return tcp;
}

nwTCP::nwTCP() = default;

nwTCP::~nwTCP() = default;

nw::Boolean nwTCP::IsReadAble() const { return impl_->isReadAble; }
nw::Boolean nwTCP::IsWriteAble() const { return impl_->isWriteAble; }
std::string nwTCP::LastErrorString() { return impl_->TakeLastErrorString(); }
int32_t nwTCP::LastErrorCode() { return impl_->TakeLastErrorCode(); }
nw::Boolean nwTCP::UseByteCounting() const { return impl_->useByteCounting; }
void nwTCP::UseByteCounting(nw::Boolean value) { impl_->useByteCounting = value; }
int32_t nwTCP::BytesSent() const { return impl_->bytesSent; }
int32_t nwTCP::BytesReceived() const { return impl_->bytesReceived; }
void nwTCP::Tag(const std::string& value) { impl_->tag.Set(value); }
std::string nwTCP::Tag() const { return impl_->tag.Get(); }
void nwTCP::UseBuffer(nw::Boolean value) { impl_->useBuffer = value; }
nw::Boolean nwTCP::UseBuffer() const { return impl_->useBuffer; }
void nwTCP::ConnectionTimeOut(int16_t value) { impl_->connectionTimeOut = value < 0 ? int16_t{0} : value; }
int16_t nwTCP::ConnectionTimeOut() const { return impl_->connectionTimeOut; }
std::shared_ptr<nwWinsockInfo> nwTCP::WinsockInfo() const { return impl_->Info(); }
int32_t nwTCP::SocketHandle() const { return impl_->socketHandle; }
std::shared_ptr<nwSocketOptions> nwTCP::SocketOptions() const { return impl_->Options(); }
int32_t nwTCP::LocalPort() const { return impl_->localPort; }

void nwTCP::LocalPort(int32_t value) {
  if (value >= 0) impl_->localPort = value;
}

std::string nwTCP::RemotePort() const { return impl_->remotePort.Get(); }
void nwTCP::RemotePort(const std::string& value) { impl_->RemotePort(value); }
std::string nwTCP::RemoteHostIP() const { return impl_->remoteHostIP.Get(); }
void nwTCP::AddressFamily(int32_t value) { impl_->AddressFamily(value); }
int32_t nwTCP::AddressFamily() const { return impl_->addressFamily; }
void nwTCP::RemoteHost(const std::string& value) { impl_->RemoteHost(value); }
std::string nwTCP::RemoteHost() const { return impl_->remoteHost.Get(); }
nwTCPState nwTCP::State() const { return static_cast<nwTCPState>(impl_->state); }

void nwTCP::wsClose() { impl_->wsClose(); }
void nwTCP::wsConnect(const std::string& RemotePeer, const std::string& RemotePort) {
  impl_->wsConnect(RemotePeer, RemotePort);
}
void nwTCP::wsSendData(const nw::Variant& Data, nwTCPSendOptions sndFlags) { impl_->wsSendData(Data, sndFlags); }

void nwTCP::wsGetData(nw::Variant& Data) {
  int32_t MaxLen = -1;
  wsGetData(Data, MaxLen);
}

void nwTCP::wsGetData(nw::Variant& Data, int32_t& MaxLen) { nw::GetBufferedData(impl_->Buffer(), Data, MaxLen); }

void nwTCP::wsBind() {
  std::string lPort;
  wsBind(lPort);
}

void nwTCP::wsBind(std::string& lPort) { impl_->wsBind(lPort); }
void nwTCP::wsAccept(int32_t requestID) { impl_->wsAccept(requestID); }
void nwTCP::ClearLastError() { impl_->ClearLastError(); }

int32_t nwTCP::WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) {
  // Every nwTCP is made as a MadeObject: its implementation is reached at
  // its fixed place, without reading impl_ from another cache line.
  return static_cast<nw::TcpSocket::MadeObject*>(this)->socket.WindowProc(hwnd, iMsg, wParam, lParam);
}

void nwTCP::DNSSingleJobDone(int32_t& jhWnd, std::string& /*phName*/, std::string& /*hName*/,
                             std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                             nw::Boolean& rError, int32_t& rErrorCode, std::string& rErrorDescription) {
  impl_->DNSSingleJobDone(jhWnd, hIP, rCancelled, rError, rErrorCode, rErrorDescription);
}
