// nwTCP: the outgoing connection -- wsConnect, the name look-up through
// the object's own resolver, the non-blocking connect, its completion and
// the connection time-out counted on the shared one-second tick.
#include "norvane5/nwTCP.h"

#include "core/Helpers.h"
#include "norvane5/nwDNS.h"
#include "platform/win.h"
#include "tcp/TcpAddress.h"

#include <utility>

void nwTCP::wsConnect(const std::string& RemotePeer, const std::string& RemotePort) {
  if (dying_) return;
  auto self = Hold();
  std::string host = RemotePeer.empty() ? remoteHost_ : RemotePeer;
  std::string port = RemotePort.empty() ? remotePort_ : RemotePort;
  // A port text that names no port is as bad as a missing one; trying
  // whatever its low 16 bits say would reach the wrong service. A refused
  // call starts nothing, so the attempt under way keeps its target.
  if (host.empty() || port.empty() || !nw::IsPortNumber(nw::TcpService(port))) {
    RaiseOwnError(win::WSAEFAULT, "Bad Address");
    return;
  }
  BeginOperation();
  const Mark m = Here();
  connectHost_ = std::move(host);
  connectPort_ = std::move(port);
  SetState(sckTCPConnecting);
  if (!SameOperation(m)) return;

  if (nw::IsDottedIP(connectHost_)) {
    CancelResolve();
    CloseSock(false);
    if (!SameOperation(m)) return;
    ConnectSock(connectHost_);
    return;
  }

  SetState(sckTCPResolvingHost);
  if (!SameOperation(m)) return;
  CloseSock(false);
  if (!SameOperation(m)) return;
  std::string name = connectHost_;
  // The resolver lets pending messages run and may answer before it
  // returns, so anything can have happened when it does.
  const int32_t job = resolver_->DNS(name, weak_from_this());
  if (!SameOperation(m)) return;
  if (job != -1 && job == reportingJob_) {
    // Asked again, from inside the report, for the name being reported:
    // the resolver starts nothing, so the answer in hand serves this call.
    rejoinOp_ = opSeq_;
    return;
  }
  if (job == -1) {
    SetState(sckTCPResolveError);
    if (!SameOperation(m)) return;
    RaiseOwnError(win::WSAHOST_NOT_FOUND, "Host not found");
  }
}

void nwTCP::CancelResolve() {
  if (resolver_) resolver_->CancelDNS();
}

void nwTCP::DNSSingleJobDone(int32_t& jhWnd, std::string& /*phName*/, std::string& /*hName*/,
                             std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                             nw::Boolean& rError, int32_t& rErrorCode,
                             std::string& rErrorDescription) {
  if (dying_) return;
  if (!rError.IsTrue() && (rCancelled || rError)) return;
  auto self = Hold();
  const int32_t outerJob = std::exchange(reportingJob_, jhWnd);
  const bool failed = rError.IsTrue();
  const int32_t code = rErrorCode;
  const std::string text = rErrorDescription;
  const std::string address = hIP;
  do {
    rejoinOp_ = 0;
    Resolved(failed, code, text, address);
  } while (rejoinOp_ != 0 && rejoinOp_ == opSeq_);
  rejoinOp_ = 0;
  reportingJob_ = outerJob;
}

void nwTCP::Resolved(bool failed, int32_t code, const std::string& text, const std::string& address) {
  const Mark m = Here();
  if (failed) {
    RaiseOwnError(code, text);
    if (!SameOperation(m)) return;
    SetState(sckTCPResolveError);
    return;
  }
  SetState(sckTCPResolvedHost);
  if (!SameOperation(m)) return;
  ConnectSock(address);
}

void nwTCP::ConnectSock(const std::string& address) {
  const Mark before = Here();
  const int32_t port = nw::TcpService(connectPort_);
  connectPort_ = std::to_string(port);
  // When the socket cannot be made the registration below fails on -1 and
  // reports it; when a handler took over, the attempt is theirs to make.
  if (NewSock() == Made::Superseded || !SameOperation(before)) return;
  win::SOCKADDR_IN target = nw::MakeAddress(win::inet_addr(address.c_str()), port);

  if (win::WSAAsyncSelect(socketHandle_, hwnd_, nw::kTcpSocketMessage, nw::kConnectionEvents) != 0) {
    RegistrationFailed();
    return;
  }
  const Mark m = Here();
  SetState(sckTCPConnecting);
  if (!Unchanged(m)) return;
  if (localPort_ != 0 && nw::IsPortNumber(localPort_)) {
    // A port that cannot be had is not reported: the connect then goes out
    // from a port of the platform's choice.
    win::SOCKADDR_IN local = nw::MakeAddress(win::WS_INADDR_ANY, localPort_);
    win::bind(socketHandle_, nw::AsSockAddr(local), sizeof local);
  }
  if (win::connect(socketHandle_, nw::AsSockAddr(target), sizeof target) != 0) {
    if (SockFailed() || !Unchanged(m)) return;
  }
  connectPending_ = true;
}

void nwTCP::ConnectDone() {
  ReadPeerInfo();
  const Mark m = Here();
  SetState(sckTCPConnected);
  if (!Unchanged(m)) return;
  connectPending_ = false;
  Connected.Raise();
}

void nwTCP::ReadPeerInfo() {
  remoteHost_ = connectHost_;
  win::SOCKADDR_IN a;
  if (nw::PeerAddress(socketHandle_, a)) {
    remoteHostIP_ = nw::AddressToText(a.sin_addr.s_addr);
    remotePort_ = std::to_string(nw::PortOf(a));
  }
  if (nw::LocalAddress(socketHandle_, a)) localPort_ = nw::PortOf(a);
}

void nwTCP::CheckTimeOut() {
  // Pending is tested before the peer: both end the same way, and this
  // spares idle objects a platform call every second.
  if (connectionTimeOut_ == 0 || !connectPending_ || IsPeerConnected()) {
    timeoutTicks_ = 0;
    return;
  }
  if (++timeoutTicks_ < connectionTimeOut_) return;
  auto self = Hold();
  connectPending_ = false;
  timeoutTicks_ = 0;
  CloseSock(true);
  RaiseOwnError(win::WSAETIMEDOUT, "Connection timed out");
}
