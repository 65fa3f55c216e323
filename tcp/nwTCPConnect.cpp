// nwTCP: the outgoing connection -- wsConnect, the name look-up through
// the object's own resolver, the non-blocking connect, its completion and
// the connection time-out counted on the shared one-second tick.
#include "tcp/TcpSocket.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"
#include "dns/DnsLookup.h"
#include "norvane5/nwDNS.h"
#include "platform/win.h"
#include "tcp/TcpAddress.h"

#include <utility>

namespace nw {

void TcpSocket::wsConnect(const std::string& RemotePeer, const std::string& RemotePort) {
  if (dying) return;
  auto self = Hold();
  std::string host = RemotePeer.empty() ? remoteHost.Get() : RemotePeer;
  std::string port = RemotePort.empty() ? remotePort.Get() : RemotePort;
  // A port text that names no port is as bad as a missing one; trying
  // whatever its low 16 bits say would reach the wrong service. A refused
  // call starts nothing, so the attempt under way keeps its target.
  if (host.empty() || port.empty() || !IsPortNumber(TcpService(port))) {
    RaiseOwnError(win::WSAEFAULT, "Bad Address");
    return;
  }
  BeginOperation();
  const Mark m = Here();
  connectHost.Set(host);
  connectPort.Set(port);
  SetState(sckTCPConnecting);
  if (!SameOperation(m)) return;

  if (IsAddressText(connectHost.Get())) {
    CancelResolve();
    CloseSock(false);
    if (!SameOperation(m)) return;
    ConnectSock(WithoutBrackets(connectHost.Get()));
    return;
  }

  SetState(sckTCPResolvingHost);
  if (!SameOperation(m)) return;
  CancelRace();
  CloseSock(false);
  if (!SameOperation(m)) return;
  std::string name = connectHost.Get();
  // The resolver lets pending messages run and may answer before it
  // returns, so anything can have happened when it does.
  const int32_t job = Resolver().DNS(name, owner().weak_from_this());
  if (!SameOperation(m)) return;
  if (job != -1 && job == reportingJob) {
    // Asked again, from inside the report, for the name being reported:
    // the resolver starts nothing, so the answer in hand serves this call.
    rejoinOp = opSeq;
    return;
  }
  if (job == -1) {
    SetState(sckTCPResolveError);
    if (!SameOperation(m)) return;
    RaiseOwnError(win::WSAHOST_NOT_FOUND, "Host not found");
  }
}

// The look-up and, when the addresses of a name race, the race.
void TcpSocket::CancelResolve() {
  if (resolver) resolver->CancelDNS();
  CancelRace();
}

void TcpSocket::DNSSingleJobDone(int32_t jhWnd, const std::string& hIP, Boolean rCancelled, Boolean rError,
                                 int32_t rErrorCode, const std::string& rErrorDescription) {
  if (dying) return;
  if (!rError.IsTrue() && (rCancelled || rError)) return;
  auto self = Hold();
  const int32_t outerJob = std::exchange(reportingJob, jhWnd);
  const bool failed = rError.IsTrue();
  const int32_t code = rErrorCode;
  const std::string text = rErrorDescription;
  const std::string address = hIP;
  const std::vector<std::string> addresses = DnsLookup::Of(Resolver()).addresses;
  do {
    rejoinOp = 0;
    Resolved(failed, code, text, address, addresses);
  } while (rejoinOp != 0 && rejoinOp == opSeq);
  rejoinOp = 0;
  reportingJob = outerJob;
}

void TcpSocket::Resolved(bool failed, int32_t code, const std::string& text, const std::string& address,
                         const std::vector<std::string>& addresses) {
  const Mark m = Here();
  if (failed) {
    RaiseOwnError(code, text);
    if (!SameOperation(m)) return;
    SetState(sckTCPResolveError);
    return;
  }
  SetState(sckTCPResolvedHost);
  if (!SameOperation(m)) return;
  if (addressFamily == kFamilyUnspec && addresses.size() > 1) {
    ConnectRaced(addresses);
    return;
  }
  ConnectSock(address);
}

// As ConnectSock, with the attempts' sockets the race's until one wins.
void TcpSocket::ConnectRaced(const std::vector<std::string>& addresses) {
  const int32_t port = TcpService(connectPort.Get());
  connectPort.Set(std::to_string(port));
  std::vector<SocketAddress> targets;
  for (const std::string& a : addresses) targets.push_back(AddressOf(a, port));
  const Mark m = Here();
  SetState(sckTCPConnecting);
  if (!Unchanged(m)) return;
  connectPending = true;
  if (!race) {
    race = std::make_unique<ConnectRace>(ConnectRace::Ends{
        [this](int32_t socket, int family) { RaceWon(socket, family); }, [this](int32_t code) { RaceLost(code); }});
  }
  race->Start(std::move(targets), localPort != 0 && IsPortNumber(localPort) ? localPort : 0);
}

void TcpSocket::RaceWon(int32_t socket, int family) {
  if (dying) {
    win::closesocket(socket);
    return;
  }
  auto self = Hold();
  TakeSocket(socket, family);
  if (win::WSAAsyncSelect(socketHandle, hwnd, kTcpSocketMessage, kConnectionEvents) != 0) {
    RegistrationFailed();
    return;
  }
  ConnectDone();
}

// As a single connect that failed: Error with the last error, then the
// state of a closed socket.
void TcpSocket::RaceLost(int32_t code) {
  auto self = Hold();
  connectPending = false;
  const Mark m = Here();
  ReportSockError(code);
  if (!SameOperation(m) || socketHandle != -1) return;
  SetState(sckTCPClosed);
}

void TcpSocket::ConnectSock(const std::string& address) {
  const Mark before = Here();
  const int32_t port = TcpService(connectPort.Get());
  connectPort.Set(std::to_string(port));
  SocketAddress target = AddressOf(address, port);
  // When the socket cannot be made the registration below fails on -1 and
  // reports it; when a handler took over, the attempt is theirs to make.
  if (NewSock(target.Family()) == Made::Superseded || !SameOperation(before)) return;

  if (win::WSAAsyncSelect(socketHandle, hwnd, kTcpSocketMessage, kConnectionEvents) != 0) {
    RegistrationFailed();
    return;
  }
  const Mark m = Here();
  SetState(sckTCPConnecting);
  if (!Unchanged(m)) return;
  if (localPort != 0 && IsPortNumber(localPort)) {
    // A port that cannot be had is not reported: the connect then goes out
    // from a port of the platform's choice.
    SocketAddress local = AnyAddress(socketFamily, localPort);
    win::bind(socketHandle, local.Get(), local.Length());
  }
  if (win::connect(socketHandle, target.Get(), target.Length()) != 0) {
    if (SockFailed() == Failure::Fatal || !Unchanged(m)) return;
  }
  connectPending = true;
}

void TcpSocket::ConnectDone() {
  ReadPeerInfo();
  const Mark m = Here();
  SetState(sckTCPConnected);
  if (!Unchanged(m)) return;
  connectPending = false;
  nw::Raise(owner().Connected);
}

void TcpSocket::ReadPeerInfo() {
  remoteHost = connectHost;
  SocketAddress a;
  if (PeerAddress(socketHandle, a)) {
    remoteHostIP.Set(HostText(a));
    remotePort.Set(std::to_string(PortOf(a)));
  }
  if (LocalAddress(socketHandle, a)) localPort = PortOf(a);
}

void TcpSocket::CheckTimeOut() {
  // Pending is tested before the peer: both end the same way, and this
  // spares idle objects a platform call every second.
  if (connectionTimeOut == 0 || !connectPending || IsPeerConnected()) {
    timeoutTicks = 0;
    return;
  }
  if (++timeoutTicks < connectionTimeOut) return;
  auto self = Hold();
  connectPending = false;
  timeoutTicks = 0;
  const bool raced = CancelRace();
  CloseSock(true);
  if (raced) SetState(sckTCPClosed);  // the race held the sockets, CloseSock none
  RaiseOwnError(win::WSAETIMEDOUT, "Connection timed out");
}

}  // namespace nw
