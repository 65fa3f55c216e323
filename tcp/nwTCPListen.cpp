// nwTCP: the server side -- wsBind listens, each pending connection is
// taken at once and offered through ConnectionRequest, wsAccept adopts one.
#include "norvane5/nwTCP.h"

#include "core/Helpers.h"
#include "norvane5/nwSocketOptions.h"
#include "platform/win.h"
#include "tcp/TcpAddress.h"

#include <unordered_map>

namespace {

// A connection being offered through ConnectionRequest, and who adopted it
// during the event. The socket number alone cannot say whether the adopter
// still holds it: a closed number is soon handed out again.
struct Offer {
  std::weak_ptr<nwTCP> adopter;
  uint64_t sock = 0;
};
thread_local std::unordered_map<int32_t, Offer> gOffers;

}  // namespace

void nwTCP::wsBind() {
  std::string lPort;
  wsBind(lPort);
}

void nwTCP::wsBind(std::string& lPort) {
  if (dying_) return;
  auto self = Hold();
  if (lPort.empty()) lPort = std::to_string(localPort_);
  int32_t port = nw::TcpService(lPort);
  if (port == -1) port = 0;  // empty or unknown: any free port
  if (!nw::IsPortNumber(port)) {
    RaiseOwnError(win::WSAEFAULT, "Bad Address");  // starts nothing, ends nothing
    return;
  }
  BeginOperation();
  CancelResolve();
  const Mark before = Here();
  const Made made = NewSock();
  if (made == Made::Superseded || !SameOperation(before)) return;
  if (made == Made::Failed && socketHandle_ != -1) return;  // the old socket is not ours to bind
  socketOptions_->Linger(false);

  win::SOCKADDR_IN local = nw::MakeAddress(win::WS_INADDR_ANY, port);
  if (win::bind(socketHandle_, nw::AsSockAddr(local), sizeof local) != 0 ||
      win::listen(socketHandle_, socketOptions_->AcceptQueue()) != 0) {
    SockFailed();
    return;
  }
  if (nw::LocalAddress(socketHandle_, local)) localPort_ = nw::PortOf(local);
  if (win::WSAAsyncSelect(socketHandle_, hwnd_, nw::kTcpSocketMessage, nw::kListenEvents) == 0) {
    SetState(sckTCPListening);
  } else {
    RegistrationFailed();
  }
}

void nwTCP::gAccept() {
  win::SOCKADDR_IN peer;
  int len = sizeof peer;
  const int32_t s = win::accept(socketHandle_, nw::AsSockAddr(peer), &len);
  if (s == win::INVALID_SOCKET) {
    const int code = win::WSAGetLastError();
    const Mark m = Here();
    RaiseSockError();  // would-block: another taker was faster
    if (Unchanged(m) && (code == win::WSAEMFILE || code == win::WSAENOBUFS)) HoldAccepts();
    return;
  }
  if (!nw::PeerAddress(s, peer) && RaiseSockError() > 0) {
    win::closesocket(s);
    return;
  }
  nw::Boolean bAllow = false;
  int32_t requestID = s;
  std::string hIP = nw::AddressToText(peer.sin_addr.s_addr);
  int32_t hPort = nw::PortOf(peer);
  gOffers[s] = Offer{};
  ConnectionRequest.Raise(bAllow, requestID, hIP, hPort);
  const Offer offer = gOffers[s];
  gOffers.erase(s);
  if (bAllow.Value() != 0) return;
  if (offer.sock == 0) {
    win::closesocket(s);
  } else if (auto adopter = offer.adopter.lock(); adopter && adopter->sockId_ == offer.sock) {
    // Adopted and refused all the same: the adopter closes it, so that it
    // does not go on holding a dead handle.
    adopter->wsClose();
  }
}

// Out of descriptors (or memory), the connection stays pending and every
// new attempt would fail the same way at once: the accept notice is
// switched off until the next tick, when a descriptor may be free again.
void nwTCP::HoldAccepts() {
  if (win::WSAAsyncSelect(socketHandle_, hwnd_, nw::kTcpSocketMessage, win::FD_CLOSE) != 0) {
    RegistrationFailed();
    return;
  }
  heldAccepts_ = sockId_;
}

void nwTCP::ResumeAccepts() {
  if (heldAccepts_ == 0) return;
  const bool same = heldAccepts_ == sockId_ && OwnsSocket(socketHandle_);
  heldAccepts_ = 0;
  if (!same) return;
  auto self = Hold();
  // A connection still pending is told again at once.
  if (win::WSAAsyncSelect(socketHandle_, hwnd_, nw::kTcpSocketMessage, nw::kListenEvents) != 0) {
    RegistrationFailed();
  }
}

void nwTCP::wsAccept(int32_t requestID) {
  if (dying_) return;
  auto self = Hold();
  win::SOCKADDR_IN local;
  // Not a socket, or one an object already holds (this one included).
  if (!nw::LocalAddress(requestID, local) || OwnerOf(requestID) != nullptr) return;
  BeginOperation();
  CancelResolve();
  const Mark before = Here();
  CloseSock(true);
  if (!SameOperation(before) || OwnerOf(requestID) != nullptr || !nw::LocalAddress(requestID, local)) return;

  AssignSocket(requestID);
  socketOptions_->RegisterForUse(requestID);
  win::SOCKADDR_IN peer;
  if (nw::PeerAddress(requestID, peer)) {
    remoteHost_ = nw::AddressToText(peer.sin_addr.s_addr);
    remoteHostIP_ = remoteHost_;
    remotePort_ = std::to_string(nw::PortOf(peer));
  }
  if (nw::LocalAddress(requestID, local)) localPort_ = nw::PortOf(local);
  // Recorded first: a failed registration below closes the socket, and the
  // offer must not close its number again.
  if (auto offer = gOffers.find(requestID); offer != gOffers.end()) {
    offer->second = Offer{weak_from_this(), sockId_};
  }
  // Without its notifications the connection would never be heard of.
  if (win::WSAAsyncSelect(requestID, hwnd_, nw::kTcpSocketMessage, nw::kConnectionEvents) != 0) {
    RegistrationFailed();
    return;
  }

  const Mark m = Here();
  Connected.Raise();
  if (!Unchanged(m)) return;
  SetState(sckTCPConnected);
}
