// nwIDENTD: construction and destruction, properties, starting and
// stopping, and the errors of the server and its two connections.
#include "norvane5/nwIDENTD.h"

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
  event.Raise();
  return true;
}

}  // namespace

std::shared_ptr<nwIDENTD> nwIDENTD::New() {
  std::shared_ptr<nwIDENTD> server(new nwIDENTD());
  server->Attach();
  return server;
}

nwIDENTD::nwIDENTD() {
  hTCP_ = NewConnection();
  idT_ = NewConnection();
}

// Each handler holds the server while it runs. Its reference is empty only
// while the destructor runs, which keeps the object alive meanwhile.
void nwIDENTD::Attach() {
  const std::weak_ptr<nwIDENTD> weak = weak_from_this();
  auto relay = [this, weak](int32_t& ErrNumber, std::string& ErrStr) {
    const auto self = weak.lock();
    RaiseIdentError(ErrNumber, ErrStr);
  };
  subs_.push_back(hTCP_->Error.Connect(relay));
  subs_.push_back(idT_->Error.Connect(relay));
  subs_.push_back(hTCP_->ConnectionRequest.Connect(
      [this, weak](nw::Boolean& bAllow, int32_t& requestID, std::string& hIP, int32_t& hPort) {
        const auto self = weak.lock();
        ConnectionRequested(bAllow, requestID, hIP, hPort);
      }));
  subs_.push_back(idT_->RawDataStream.Connect(
      [this, weak](nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) {
        const auto self = weak.lock();
        QueryArrived(bReadA, bAmount, IsOOB);
      }));
  subs_.push_back(idT_->Closed.Connect([this, weak] {
    const auto self = weak.lock();
    QueryClosed();
  }));
}

nwIDENTD::~nwIDENTD() {
  dying_ = true;
  IDStop();
  idT_->wsClose();
  idT_.reset();
  hTCP_->wsClose();
  hTCP_.reset();
}

// ------------------------------------------------------------- properties --

std::string nwIDENTD::RemotePort() const { return remotePort_; }
std::string nwIDENTD::RemoteIP() const { return remoteIP_; }

std::string nwIDENTD::LastErrorDescription() {
  std::string text;
  text.swap(lastErrorDescription_);
  return text;
}

int32_t nwIDENTD::LastErrorCode() { return std::exchange(lastErrorCode_, 0); }

void nwIDENTD::Enable(nw::Boolean value) {
  const bool on = static_cast<bool>(value);
  if (on == static_cast<bool>(enable_)) return;
  enable_ = on;
  if (on) {
    IDStart();
  } else {
    IDStop();
  }
}

nw::Boolean nwIDENTD::Enable() const { return enable_; }
void nwIDENTD::Port(const std::string& value) { port_ = value; }
std::string nwIDENTD::Port() const { return port_; }
void nwIDENTD::System(const std::string& value) { system_ = value; }
std::string nwIDENTD::System() const { return system_; }
void nwIDENTD::UserID(const std::string& value) { userID_ = value; }
std::string nwIDENTD::UserID() const { return userID_; }

// ---------------------------------------------------------------- methods --

void nwIDENTD::ClearLastError() {
  lastErrorCode_ = 0;
  lastErrorDescription_.clear();
}

void nwIDENTD::IDStart() {
  if (dying_) return;
  const auto self = Hold();
  const uint64_t op = ++opSeq_;
  hTCP_->wsClose();
  std::string lPort = port_;  // the listener may write into its argument
  hTCP_->wsBind(lPort);
  // A port in use is told whatever a handler of the bind's error did; a
  // handler that started or stopped the server has the last word on the
  // listener and on StartedIdent.
  const bool inUse = hTCP_->LastErrorCode() == nw::errors::kAddressInUse;
  if (inUse) RaiseIdentError(nw::errors::kIdentPortInUse, nw::IdentErrorText(nw::errors::kIdentPortInUse));
  if (opSeq_ != op) return;
  if (inUse) {
    hTCP_->wsClose();
    return;
  }
  RaiseOnce(announcingStart_, StartedIdent);
}

void nwIDENTD::IDStop() {
  const auto self = Hold();
  const uint64_t op = ++opSeq_;
  if (RaiseOnce(announcingStop_, StoppedIdent) && opSeq_ != op) return;
  hTCP_->wsClose();
}

// ----------------------------------------------------------------- errors --

void nwIDENTD::RaiseIdentError(int32_t code, const std::string& text) {
  if (code == lastRaisedCode_) return;
  lastErrorCode_ = code;
  lastErrorDescription_ = nw::IdentErrorText(code);
  int32_t ErrorCode = code;
  std::string ErrorStr = text;
  IdentdError.Raise(ErrorCode, ErrorStr);
  lastRaisedCode_ = ErrorCode;
}
