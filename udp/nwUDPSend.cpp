// nwUDP: sending -- wsSendData, the look-up of a host name through the
// object's own resolver, its completion and the datagram's send.
#include "norvane5/nwUDP.h"

#include "core/Helpers.h"
#include "core/SocketAddress.h"
#include "norvane5/nwDNS.h"
#include "platform/win.h"

#include <climits>
#include <new>
#include <utility>

void nwUDP::wsSendData(const nw::Variant& Data, nwUDPSendOptions sndFlags) {
  if (dying_) return;
  auto self = Hold();
  const nw::DataBytes bytes(Data);
  // Run-time failures here end the call quietly.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return;
  try {
    pendingData_.assign(bytes.data(), bytes.data() + bytes.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  sendFlags_ = sndFlags;
  if (!hostResolved_ && nw::IsDottedIP(remoteHost_)) {
    // The sender's address, left by a receive: it needs no look-up.
    remoteHostIP_ = remoteHost_;
    hostResolved_ = true;
  }
  if (hostResolved_) {
    ++opSeq_;
    awaiting_ = false;
    SendDatagram();
    return;
  }

  // The resolver lets pending messages run before it starts the job, and
  // answers an empty text with nothing at all.
  const std::string host = remoteHost_;
  std::string name = host;
  awaiting_ = true;
  ++lookupStarts_;
  const int32_t job = resolver_->DNS(name, weak_from_this());
  --lookupStarts_;
  if (job == -1) {
    awaiting_ = false;
    return;
  }
  if (job == report_.job) {
    // Asked from inside the report of this very name: nothing new runs.
    AnswerFromReport();
    return;
  }
  ++opSeq_;
  // RemoteHost changed while the resolver let messages run; the job was
  // started for the old name.
  if (remoteHost_ != host) resolver_->CancelDNS();
}

void nwUDP::AnswerFromReport() {
  if (report_.failed) {
    ErasePending();  // the name has just failed, and Error said so
    return;
  }
  hostResolved_ = true;
  remoteHostIP_ = report_.address;
  ++opSeq_;
  awaiting_ = false;
  SendDatagram();
}

void nwUDP::ErasePending() {
  pendingData_.clear();
  awaiting_ = false;
}

void nwUDP::DNSSingleJobDone(int32_t& jhWnd, std::string& /*phName*/, std::string& /*hName*/,
                             std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                             nw::Boolean& rError, int32_t& rErrorCode,
                             std::string& rErrorDescription) {
  if (dying_) return;
  auto self = Hold();
  if (rError) {
    const Report outer = std::exchange(report_, Report{jhWnd, true, {}});
    Failed(rErrorCode, rErrorDescription);
    report_ = outer;
  } else if (rCancelled) {
    // A cancellation inside a send's own request only makes way for it.
    if (lookupStarts_ == 0) ErasePending();
  } else {
    const Report outer = std::exchange(report_, Report{jhWnd, false, hIP});
    Resolved(hIP);
    report_ = outer;
  }
}

void nwUDP::Failed(int32_t code, const std::string& text) {
  hostResolved_ = false;
  remoteHostIP_.clear();
  const uint64_t op = opSeq_;
  RaiseOwnError(code, text);
  if (opSeq_ != op) return;
  SetState(sckUDPError);
  if (opSeq_ != op) return;
  ErasePending();
}

void nwUDP::Resolved(const std::string& address) {
  hostResolved_ = true;
  remoteHostIP_ = address;
  const uint64_t op = opSeq_;
  if (awaiting_) {
    awaiting_ = false;
    SendDatagram();
    if (opSeq_ != op) return;
  }
  SetState(sckUDPResolvedHost);
}

void nwUDP::SendDatagram() {
  // The number stored back last time names the same port again.
  if (remotePort_.empty() || remotePort_ != sentPort_.text) {
    const int32_t port = nw::ServicePort(remotePort_, "UDP");
    if (!nw::IsPortNumber(port)) {
      // Its low 16 bits would name some other service.
      RaiseOwnError(win::WSAEFAULT, "Bad Address");
      return;
    }
    remotePort_ = std::to_string(port);
    sentPort_ = {remotePort_, port};
  }
  const int32_t port = sentPort_.number;
  if (socketHandle_ == -1) {
    // Not bound by the object: the platform binds it at the first send,
    // and nothing is received on it.
    const Mark before = Here();
    if (NewSock() == Made::Superseded || !SameOperation(before)) return;
  }
  win::SOCKADDR_IN target = nw::MakeAddress(win::inet_addr(remoteHostIP_.c_str()), port);
  const uint64_t sock = sockId_;
  const int sent = win::sendto(socketHandle_, reinterpret_cast<const char*>(pendingData_.data()),
                               static_cast<int>(pendingData_.size()), sendFlags_, nw::AsSockAddr(target),
                               sizeof target);
  if (sent == win::SOCKET_ERROR) {
    if (SockFailed() == Failure::WouldBlock && sockId_ == sock) {
      isWriteAble_ = false;
      sendCutShort_ = true;
    }
    return;
  }
  CountBytes(sent, Direction::Sending);
}
