// nwTCP: the server side -- wsBind listens, each pending connection is
// taken at once and offered through ConnectionRequest, wsAccept adopts one.
#include "tcp/TcpSocket.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"
#include "norvane5/nwSocketOptions.h"
#include "platform/win.h"
#include "tcp/TcpAddress.h"

#include <unordered_map>

namespace nw {

namespace {

// A connection being offered through ConnectionRequest, and who adopted it
// during the event. The socket number alone cannot say whether the adopter
// still holds it: a closed number is soon handed out again.
struct Offer {
  std::weak_ptr<nwTCP> adopter;
  TcpSocket* socket = nullptr;  // the adopter's, alive while adopter locks
  uint64_t sock = 0;
};
thread_local std::unordered_map<int32_t, Offer> gOffers;

}  // namespace

void TcpSocket::wsBind(std::string& lPort) {
  if (dying) return;
  auto self = Hold();
  if (lPort.empty()) lPort = std::to_string(localPort);
  int32_t port = TcpService(lPort);
  if (port == -1) port = 0;  // empty or unknown: any free port
  if (!IsPortNumber(port)) {
    RaiseOwnError(win::WSAEFAULT, "Bad Address");  // starts nothing, ends nothing
    return;
  }
  BeginOperation();
  CancelResolve();
  const Mark before = Here();
  const Made made = NewSock(BindFamily());
  if (made == Made::Superseded || !SameOperation(before)) return;
  if (made == Made::Failed && socketHandle != -1) return;  // the old socket is not ours to bind
  auto options = Options();
  options->Linger(false);

  if (!BindAny(port) || win::listen(socketHandle, options->AcceptQueue()) != 0) {
    SockFailed();
    return;
  }
  if (SocketAddress local; LocalAddress(socketHandle, local)) localPort = PortOf(local);
  if (win::WSAAsyncSelect(socketHandle, hwnd, kTcpSocketMessage, kListenEvents) == 0) {
    SetState(sckTCPListening);
  } else {
    RegistrationFailed();
  }
}

void TcpSocket::gAccept() {
  SocketAddress peer;
  int len = sizeof peer;
  const int32_t s = win::accept(socketHandle, AsSockAddr(peer), &len);
  if (s == win::INVALID_SOCKET) {
    const int code = win::WSAGetLastError();
    const Mark m = Here();
    RaiseSockError();  // would-block: another taker was faster
    if (Unchanged(m) && (code == win::WSAEMFILE || code == win::WSAENOBUFS)) HoldAccepts();
    return;
  }
  if (!PeerAddress(s, peer) && RaiseSockError() > 0) {
    win::closesocket(s);
    return;
  }
  Boolean bAllow = false;
  int32_t requestID = s;
  std::string hIP = HostText(peer);
  int32_t hPort = PortOf(peer);
  gOffers[s] = Offer{};
  nw::Raise(owner().ConnectionRequest, bAllow, requestID, hIP, hPort);
  const Offer offer = gOffers[s];
  gOffers.erase(s);
  if (bAllow.Value() != 0) return;
  if (offer.sock == 0) {
    win::closesocket(s);
  } else if (auto adopter = offer.adopter.lock(); adopter && offer.socket->sockId == offer.sock) {
    // Adopted and refused all the same: the adopter closes it, so that it
    // does not go on holding a dead handle.
    adopter->wsClose();
  }
}

// Out of descriptors (or memory), the connection stays pending and every
// new attempt would fail the same way at once: the accept notice is
// switched off until the next tick, when a descriptor may be free again.
void TcpSocket::HoldAccepts() {
  if (win::WSAAsyncSelect(socketHandle, hwnd, kTcpSocketMessage, win::FD_CLOSE) != 0) {
    RegistrationFailed();
    return;
  }
  heldAccepts = sockId;
}

void TcpSocket::ResumeAccepts() {
  if (heldAccepts == 0) return;
  const bool same = heldAccepts == sockId && OwnsSocket(socketHandle);
  heldAccepts = 0;
  if (!same) return;
  auto self = Hold();
  // A connection still pending is told again at once.
  if (win::WSAAsyncSelect(socketHandle, hwnd, kTcpSocketMessage, kListenEvents) != 0) {
    RegistrationFailed();
  }
}

void TcpSocket::wsAccept(int32_t requestID) {
  if (dying) return;
  auto self = Hold();
  SocketAddress local;
  // Not a socket, or one an object already holds (this one included).
  if (!LocalAddress(requestID, local) || OwnerOf(requestID) != nullptr) return;
  BeginOperation();
  CancelResolve();
  const Mark before = Here();
  CloseSock(true);
  if (!SameOperation(before) || OwnerOf(requestID) != nullptr || !LocalAddress(requestID, local)) return;

  AssignSocket(requestID);
  RegisterOptions(requestID);
  SocketAddress peer;
  if (PeerAddress(requestID, peer)) {
    remoteHost.Set(HostText(peer));
    remoteHostIP = remoteHost;
    remotePort.Set(std::to_string(PortOf(peer)));
  }
  if (LocalAddress(requestID, local)) localPort = PortOf(local);
  // Recorded first: a failed registration below closes the socket, and the
  // offer must not close its number again.
  if (auto offer = gOffers.find(requestID); offer != gOffers.end()) {
    offer->second = Offer{owner().weak_from_this(), this, sockId};
  }
  // Without its notifications the connection would never be heard of.
  if (win::WSAAsyncSelect(requestID, hwnd, kTcpSocketMessage, kConnectionEvents) != 0) {
    RegistrationFailed();
    return;
  }

  const Mark m = Here();
  nw::Raise(owner().Connected);
  if (!Unchanged(m)) return;
  SetState(sckTCPConnected);
}

}  // namespace nw
