// nwIDENTD: construction and destruction, properties, starting and
// stopping, and the errors of the server and its two connections.
#include "norvane5/nwIDENTD.h"
#include "runtime/Raise.h"

#include "identd/IdentServer.h"
#include "identd/IdentText.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/nwSocketOptions.h"
#include "norvane5/nwTCP.h"

#include <utility>

namespace {

// Both connections start out alike: raw arrivals, no counting, a 25-tick
// connect time-out, and options that every new socket gets again.
std::shared_ptr<nwTCP> NewConnection() {
  auto tcp = nwTCP::New();
  tcp->UseBuffer(false);
  tcp->UseByteCounting(false);
  tcp->ClearLastError();
  tcp->ConnectionTimeOut(25);
  const auto options = tcp->SocketOptions();
  options->ReuseProperties(true);
  options->Linger(false);
  options->ReuseAddress(true);
  return tcp;
}

// Raises a start or stop event unless it is being raised already (by the
// procedure a handler of it called again); false when it was.
bool RaiseOnce(bool& raising, nw::Event<>& event) {
  if (raising) return false;
  struct Raising {
    bool& flag;
    explicit Raising(bool& f) : flag(f) { flag = true; }
    ~Raising() { flag = false; }
  } guard(raising);
  nw::Raise(event);
  return true;
}

}  // namespace

std::shared_ptr<nwIDENTD> nwIDENTD::New() {
  std::shared_ptr<nwIDENTD> server(new nwIDENTD());
  server->impl_->Attach();
  return server;
}

nwIDENTD::nwIDENTD() : impl_(std::make_unique<nw::IdentServer>(*this)) {}

nwIDENTD::~nwIDENTD() { impl_->Destroy(); }

// ------------------------------------------------------------- properties --

std::string nwIDENTD::RemotePort() const { return impl_->remotePort; }
std::string nwIDENTD::RemoteIP() const { return impl_->remoteIP; }

std::string nwIDENTD::LastErrorDescription() {
  std::string text;
  text.swap(impl_->lastErrorDescription);
  return text;
}

int32_t nwIDENTD::LastErrorCode() { return std::exchange(impl_->lastErrorCode, 0); }

void nwIDENTD::Enable(nw::Boolean value) { impl_->Enable(value); }
nw::Boolean nwIDENTD::Enable() const { return impl_->enable; }
void nwIDENTD::Port(const std::string& value) { impl_->port = value; }
std::string nwIDENTD::Port() const { return impl_->port; }
void nwIDENTD::System(const std::string& value) { impl_->system = value; }
std::string nwIDENTD::System() const { return impl_->system; }
void nwIDENTD::UserID(const std::string& value) { impl_->userID = value; }
std::string nwIDENTD::UserID() const { return impl_->userID; }

// ---------------------------------------------------------------- methods --

void nwIDENTD::ClearLastError() { impl_->ClearLastError(); }
void nwIDENTD::IDStart() { impl_->IDStart(); }
void nwIDENTD::IDStop() { impl_->IDStop(); }

// ------------------------------------------------------------- the server --

namespace nw {

IdentServer::IdentServer(nwIDENTD& object) : owner(object) {
  hTCP = NewConnection();
  idT = NewConnection();
}

// Each handler holds the server while it runs. Its reference is empty only
// while the destructor runs, which keeps the object alive meanwhile.
void IdentServer::Attach() {
  const std::weak_ptr<nwIDENTD> weak = owner.weak_from_this();
  auto relay = [this, weak](int32_t& ErrNumber, std::string& ErrStr) {
    const auto self = weak.lock();
    RaiseIdentError(ErrNumber, ErrStr);
  };
  subs.push_back(hTCP->Error.Connect(relay));
  subs.push_back(idT->Error.Connect(relay));
  subs.push_back(hTCP->ConnectionRequest.Connect(
      [this, weak](Boolean& bAllow, int32_t& requestID, std::string& hIP, int32_t& hPort) {
        const auto self = weak.lock();
        ConnectionRequested(bAllow, requestID, hIP, hPort);
      }));
  subs.push_back(idT->RawDataStream.Connect(
      [this, weak](ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB) {
        const auto self = weak.lock();
        QueryArrived(bReadA, bAmount, IsOOB);
      }));
  subs.push_back(idT->Closed.Connect([this, weak] {
    const auto self = weak.lock();
    QueryClosed();
  }));
}

void IdentServer::Destroy() {
  dying = true;
  IDStop();
  idT->wsClose();
  idT.reset();
  hTCP->wsClose();
  hTCP.reset();
}

void IdentServer::Enable(Boolean value) {
  const bool on = static_cast<bool>(value);
  if (on == static_cast<bool>(enable)) return;
  enable = on;
  if (on) {
    IDStart();
  } else {
    IDStop();
  }
}

void IdentServer::ClearLastError() {
  lastErrorCode = 0;
  lastErrorDescription.clear();
}

void IdentServer::IDStart() {
  if (dying) return;
  const auto self = Hold();
  const uint64_t op = ++opSeq;
  hTCP->wsClose();
  std::string lPort = port;  // the listener may write into its argument
  hTCP->wsBind(lPort);
  // A port in use is told whatever a handler of the bind's error did; a
  // handler that started or stopped the server has the last word on the
  // listener and on StartedIdent.
  const bool inUse = hTCP->LastErrorCode() == errors::kAddressInUse;
  if (inUse) RaiseIdentError(errors::kIdentPortInUse, IdentErrorText(errors::kIdentPortInUse));
  if (opSeq != op) return;
  if (inUse) {
    hTCP->wsClose();
    return;
  }
  RaiseOnce(announcingStart, owner.StartedIdent);
}

void IdentServer::IDStop() {
  const auto self = Hold();
  const uint64_t op = ++opSeq;
  if (RaiseOnce(announcingStop, owner.StoppedIdent) && opSeq != op) return;
  hTCP->wsClose();
}

// ----------------------------------------------------------------- errors --

void IdentServer::RaiseIdentError(int32_t code, const std::string& text) {
  if (code == lastRaisedCode) return;
  lastErrorCode = code;
  lastErrorDescription = IdentErrorText(code);
  int32_t ErrorCode = code;
  std::string ErrorStr = text;
  nw::Raise(owner.IdentdError, ErrorCode, ErrorStr);
  lastRaisedCode = ErrorCode;
}

}  // namespace nw
