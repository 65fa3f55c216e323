// nwUDP: the public object over its implementation -- construction and
// destruction, the properties, routing -- binding, and the UDP steps of
// the close every other part uses.
#include "norvane5/nwUDP.h"

#include "core/Helpers.h"
#include "core/NotifyMessages.h"
#include "core/SocketAddress.h"
#include "core/nwBuffer.h"
#include "dns/DnsLookup.h"
#include "norvane5/nwDNS.h"
#include "norvane5/nwSocketUDPOptions.h"
#include "platform/win.h"
#include "udp/UdpSocket.h"

namespace nw {

namespace {

using enum LifeStep;

constexpr int32_t kDatagramEvents = win::FD_READ | win::FD_WRITE;

const SocketKind kUdpKind{
    win::WS_SOCK_DGRAM,
    win::WS_IPPROTO_UDP,
    kUdpSocketMessage,
    false,
    sckUDPClosed,
    sckUDPError,
    {Session, Info, Resolver},
    {Subscriptions, Close, Info, Resolver, Buffer, Options, Session},
    {TakeStep::ClearError, TakeStep::RegisterOptions, TakeStep::Store},
    &DnsLookup::Make,
    &UdpSocket::MakeOptions,
    &UdpSocket::RegisterOptionsOf,
    &UdpInitialOptions,
    [](nwDNS& resolver, int32_t family) { resolver.AddressFamily(family); },
};

}  // namespace

UdpSocket::UdpSocket(nwUDP& object) : SocketOf(kUdpKind, object) {}

void UdpSocket::RemoteHost(const std::string& value) {
  if (value == remoteHost) return;
  auto self = Hold();
  remoteHost = value;
  hostResolved = IsAddressText(value);
  TakeHostIP(hostResolved ? WithoutBrackets(value) : std::string());
  BeginOperation();
  // A late answer for the old name must not send the datagram to it.
  if (resolver) resolver->CancelDNS();
  CloseSock(true);
}

void UdpSocket::RemotePort(const std::string& value) {
  remotePort = value;
  sentPort.known = false;  // the next send reads it again
}

// Every object hears every UDP socket notification: only the owner of the
// socket holds on to itself and works.
int32_t UdpSocket::WindowProc(int32_t iMsg, int32_t wParam, int32_t lParam) {
  if (iMsg == kUdpSocketMessage && OwnsSocket(wParam)) SocketCallBack(wParam, lParam);
  return 0;
}

// ------------------------------------------------------------------- close --

void UdpSocket::CloseHandle() {
  win::WSAAsyncSelect(socketHandle, hwnd, 0, 0);
  win::shutdown(socketHandle, win::WS_SD_BOTH);  // fails on an unconnected socket; nothing to shut
  win::closesocket(socketHandle);
  ending = Ending::Released;
}

bool UdpSocket::ReleaseSocket(bool /*Silent*/) {
  CloseHandle();
  return true;
}

void UdpSocket::ResetFields() {
  localPort = "0";
  RegisterOptions(-1);
}

// ----------------------------------------------------------------- binding --

void UdpSocket::wsBind(std::string& lPort) {
  if (dying) return;
  auto self = Hold();
  int32_t port = ServicePort(lPort.empty() ? localPort : lPort, "UDP");
  if (port == -1) port = 0;  // empty or unknown: any free port
  if (!IsPortNumber(port)) {
    RaiseOwnError(win::WSAEFAULT, "Bad Address");  // starts nothing, ends nothing
    return;
  }
  BeginOperation();
  const Mark before = Here();
  // When no socket could be made the bind below runs on whatever the
  // object still holds and fails with its own error.
  if (NewSock(BindFamily()) == Made::Superseded || !SameOperation(before)) return;

  if (!BindAny(port)) {
    SockFailed();
    return;
  }
  if (SocketAddress local; LocalAddress(socketHandle, local)) localPort = std::to_string(PortOf(local));
  if (win::WSAAsyncSelect(socketHandle, hwnd, kUdpSocketMessage, kDatagramEvents) == 0) {
    SetState(sckUDPListening);
  } else {
    RegistrationFailed();
  }
}

}  // namespace nw

// ----------------------------------------------------------- the object --

// A member of the implementation, which may call the private constructor.
// The public object and its implementation are one allocation beside the
// shared count: every message reaches both, and the fields it reads meet
// where the one ends and the other begins.
struct nw::UdpSocket::MadeObject final : nwUDP {
  MadeObject() : socket(*this) { impl_ = &socket; }
  // The last close, while the object's members still answer its handlers.
  ~MadeObject() override { socket.Destroy(); }
  MadeObject(const MadeObject&) = delete;
  MadeObject& operator=(const MadeObject&) = delete;

  UdpSocket socket;
};

std::shared_ptr<nwUDP> nwUDP::New() {
  std::shared_ptr<nwUDP> udp = std::make_shared<nw::UdpSocket::MadeObject>();
  udp->impl_->Start(udp);
  return udp;
}

nwUDP::nwUDP() = default;

nwUDP::~nwUDP() = default;

int32_t nwUDP::BytesSent() const { return impl_->bytesSent; }
int32_t nwUDP::BytesReceived() const { return impl_->bytesReceived; }
int32_t nwUDP::SocketHandle() const { return impl_->socketHandle; }
nw::Boolean nwUDP::UseByteCounting() const { return impl_->useByteCounting; }
void nwUDP::UseByteCounting(nw::Boolean value) { impl_->useByteCounting = value; }
void nwUDP::Tag(const std::string& value) { impl_->tag.Set(value); }
std::string nwUDP::Tag() const { return impl_->tag.Get(); }
std::shared_ptr<nwSocketUDPOptions> nwUDP::SocketOptions() const { return impl_->Options(); }
nw::Boolean nwUDP::HostResolved() const { return impl_->hostResolved; }
void nwUDP::UseBuffer(nw::Boolean value) { impl_->useBuffer = value; }
nw::Boolean nwUDP::UseBuffer() const { return impl_->useBuffer; }
nw::Boolean nwUDP::IsReadAble() const { return impl_->isReadAble; }
nw::Boolean nwUDP::IsWriteAble() const { return impl_->isWriteAble; }
std::string nwUDP::RemoteHostIP() const { return impl_->RemoteHostIP(); }
void nwUDP::AddressFamily(int32_t value) { impl_->AddressFamily(value); }
int32_t nwUDP::AddressFamily() const { return impl_->addressFamily; }
void nwUDP::RemoteHost(const std::string& value) { impl_->RemoteHost(value); }
std::string nwUDP::RemoteHost() const { return impl_->RemoteHost(); }
void nwUDP::RemotePort(const std::string& value) { impl_->RemotePort(value); }
std::string nwUDP::RemotePort() const { return impl_->remotePort; }
void nwUDP::LocalPort(const std::string& value) { impl_->localPort = value; }
std::string nwUDP::LocalPort() const { return impl_->localPort; }
int32_t nwUDP::LastErrorCode() { return impl_->TakeLastErrorCode(); }
std::string nwUDP::LastErrorString() { return impl_->TakeLastErrorString(); }
std::shared_ptr<nwWinsockInfo> nwUDP::WinsockInfo() const { return impl_->Info(); }

void nwUDP::wsBind() {
  std::string lPort;
  wsBind(lPort);
}

void nwUDP::wsBind(std::string& lPort) { impl_->wsBind(lPort); }

void nwUDP::wsGetData(nw::Variant& Data) {
  int32_t MaxLen = -1;
  wsGetData(Data, MaxLen);
}

void nwUDP::wsGetData(nw::Variant& Data, int32_t& MaxLen) {
  nw::GetBufferedData(impl_->Buffer(), Data, MaxLen, /*keepRoom=*/true);
}
void nwUDP::wsSendData(const nw::Variant& Data, nwUDPSendOptions sndFlags) { impl_->wsSendData(Data, sndFlags); }
void nwUDP::ClearLastError() { impl_->ClearLastError(); }

int32_t nwUDP::WindowProc(int32_t /*hwnd*/, int32_t iMsg, int32_t wParam, int32_t lParam) {
  // Every nwUDP is made as a MadeObject: its implementation is reached at
  // its fixed place, without reading impl_ from another cache line.
  return static_cast<nw::UdpSocket::MadeObject*>(this)->socket.WindowProc(iMsg, wParam, lParam);
}

void nwUDP::DNSSingleJobDone(int32_t& jhWnd, std::string& /*phName*/, std::string& /*hName*/,
                             std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                             nw::Boolean& rError, int32_t& rErrorCode, std::string& rErrorDescription) {
  impl_->DNSSingleJobDone(jhWnd, hIP, rCancelled, rError, rErrorCode, rErrorDescription);
}
