// nwUDP: sending -- wsSendData, the look-up of a host name through the
// object's own resolver, its completion and the datagram's send.
#include "udp/UdpSocket.h"

#include "core/Helpers.h"
#include "core/SocketAddress.h"
#include "norvane5/nwDNS.h"
#include "platform/win.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <utility>

namespace nw {

void UdpSocket::wsSendData(const Variant& Data, nwUDPSendOptions sndFlags) {
  if (dying) return;
  auto self = Hold();
  const DataBytes bytes(Data);
  // Run-time failures here end the call quietly.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return;
  try {
    // As bytes of the array's own type, so the copy is one move of memory
    // rather than a loop over characters.
    const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
    pendingData.assign(first, first + bytes.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  sendFlags = sndFlags;
  if (!hostResolved && IsAddressText(remoteHost)) {
    // The sender's address, left by a receive: it needs no look-up.
    TakeHostIP(WithoutBrackets(remoteHost));
    hostResolved = true;
  }
  if (hostResolved) {
    ++opSeq;
    awaiting = false;
    SendDatagram();
    return;
  }

  // The resolver lets pending messages run before it starts the job, and
  // answers an empty text with nothing at all.
  const std::string host = remoteHost;
  std::string name = host;
  awaiting = true;
  ++lookupStarts;
  const int32_t job = Resolver().DNS(name, owner().weak_from_this());
  --lookupStarts;
  if (job == -1) {
    awaiting = false;
    return;
  }
  if (job == report.job) {
    // Asked from inside the report of this very name: nothing new runs.
    AnswerFromReport();
    return;
  }
  ++opSeq;
  // RemoteHost changed while the resolver let messages run; the job was
  // started for the old name.
  if (remoteHost != host) resolver->CancelDNS();
}

void UdpSocket::AnswerFromReport() {
  if (report.failed) {
    ErasePending();  // the name has just failed, and Error said so
    return;
  }
  hostResolved = true;
  TakeHostIP(report.address);
  ++opSeq;
  awaiting = false;
  SendDatagram();
}

void UdpSocket::ErasePending() {
  pendingData.clear();
  awaiting = false;
}

void UdpSocket::DNSSingleJobDone(int32_t jhWnd, const std::string& hIP, Boolean rCancelled, Boolean rError,
                                 int32_t rErrorCode, const std::string& rErrorDescription) {
  if (dying) return;
  auto self = Hold();
  if (rError) {
    const Report outer = std::exchange(report, Report{jhWnd, true, {}});
    Failed(rErrorCode, rErrorDescription);
    report = outer;
  } else if (rCancelled) {
    // A cancellation inside a send's own request only makes way for it.
    if (lookupStarts == 0) ErasePending();
  } else {
    const Report outer = std::exchange(report, Report{jhWnd, false, hIP});
    Resolved(hIP);
    report = outer;
  }
}

void UdpSocket::Failed(int32_t code, const std::string& text) {
  hostResolved = false;
  TakeHostIP(std::string());
  const uint64_t op = opSeq;
  RaiseOwnError(code, text);
  if (opSeq != op) return;
  SetState(sckUDPError);
  if (opSeq != op) return;
  ErasePending();
}

void UdpSocket::Resolved(const std::string& address) {
  hostResolved = true;
  TakeHostIP(address);
  const uint64_t op = opSeq;
  if (awaiting) {
    awaiting = false;
    SendDatagram();
    if (opSeq != op) return;
  }
  SetState(sckUDPResolvedHost);
}

void UdpSocket::TakeHostIP(std::string address) {
  remoteHostIP = std::move(address);
  sentTo.current = false;
  heardFrom.taken = false;
}

void UdpSocket::SendDatagram() {
  // The number stored back last time names the same port again, until
  // RemotePort is set.
  if (!sentPort.known) {
    const int32_t port = ServicePort(remotePort, "UDP");
    if (!IsPortNumber(port)) {
      // Its low 16 bits would name some other service.
      RaiseOwnError(win::WSAEFAULT, "Bad Address");
      return;
    }
    remotePort = std::to_string(port);
    sentPort = {true, port};
  }
  const int32_t port = sentPort.number;
  if (!sentTo.current || port != sentTo.port) sentTo = {true, port, AddressOf(remoteHostIP, port)};
  const SocketAddress address = sentTo.address;
  if (socketHandle == -1) {
    // Not bound by the object: the platform binds it at the first send,
    // and nothing is received on it.
    const Mark before = Here();
    if (NewSock(address.Family()) == Made::Superseded || !SameOperation(before)) return;
  }
  // Through a relay the datagram goes wrapped, to the relay; the counter
  // counts the caller's bytes.
  if (const auto via = Relay()) {
    SocketAddress to = address;
    const ByteArray datagram = via->Wrap(address, pendingData, to);
    if (Transmit(datagram, TargetFor(to)) != win::SOCKET_ERROR) {
      CountBytes(static_cast<int32_t>(pendingData.size()), Direction::Sending);
    }
    return;
  }
  if (const int sent = Transmit(pendingData, TargetFor(address)); sent != win::SOCKET_ERROR) {
    CountBytes(sent, Direction::Sending);
  }
}

int UdpSocket::Transmit(const ByteArray& out, const SocketAddress& target) {
  const uint64_t sock = sockId;
  const int sent = win::sendto(socketHandle, reinterpret_cast<const char*>(out.data()),
                               static_cast<int>(std::min<std::size_t>(out.size(), INT32_MAX)), sendFlags,
                               target.Get(), target.Length());
  if (sent == win::SOCKET_ERROR && SockFailed() == Failure::WouldBlock && sockId == sock) {
    isWriteAble = false;
    sendCutShort = true;
  }
  return sent;
}

}  // namespace nw
