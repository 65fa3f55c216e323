// nwICMPEcho: the properties, Ping with its look-up and its blocking echo
// through the platform's ICMP helper, and CancelPing.
#include "norvane5/nwICMPEcho.h"

#include "core/Helpers.h"
#include "core/Texts.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwDNS.h"
#include "platform/icmp.h"
#include "platform/win.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kEchoTimeoutMs = 500;

}  // namespace

static_assert(sizeof(win::ICMP_ECHO_REPLY) == 28);

std::shared_ptr<nwICMPEcho> nwICMPEcho::New() { return std::shared_ptr<nwICMPEcho>(new nwICMPEcho()); }

nwICMPEcho::nwICMPEcho() : resolver_(nwDNS::New()) {}

nwICMPEcho::~nwICMPEcho() {
  CloseIcmpHandle();
  resolver_.reset();
}

// ------------------------------------------------------------- properties --

int32_t nwICMPEcho::TimeMS() const { return timeMS_; }
std::string nwICMPEcho::DataReply() const { return dataReply_; }

int32_t nwICMPEcho::RemoteHostLong() const {
  const uint32_t address = win::inet_addr(remoteHostIP_.c_str());
  return address == 0 ? -1 : static_cast<int32_t>(address);
}

void nwICMPEcho::TTL(int16_t value) {
  if (value == ttl_) return;
  ttl_ = value < -1 ? 255 : value;
}
int16_t nwICMPEcho::TTL() const { return ttl_; }

std::string nwICMPEcho::StatusDescription() const { return statusDescription_; }
int32_t nwICMPEcho::StatusCode() const { return statusCode_; }
nw::Boolean nwICMPEcho::Successful() const { return successful_; }

void nwICMPEcho::Data(const std::string& value) {
  if (value == data_) return;
  data_ = value.empty() ? "PING" : value;
}
std::string nwICMPEcho::Data() const { return data_; }

void nwICMPEcho::RemoteHost(const std::string& value) {
  if (value == remoteHost_) return;
  // A late answer for the old name would otherwise ping it, and replace
  // the new address with the old name's.
  resolver_->CancelDNS();
  remoteHostIP_ = nw::IsDottedIP(value) ? value : std::string();
  remoteHost_ = value;
}
std::string nwICMPEcho::RemoteHost() const { return remoteHost_; }
std::string nwICMPEcho::RemoteHostIP() const { return remoteHostIP_; }

// ---------------------------------------------------------------- methods --

void nwICMPEcho::Ping() {
  const auto self = weak_from_this().lock();
  ++callSeq_;
  if (!remoteHostIP_.empty()) {
    Echo();
    return;
  }
  successful_ = false;
  if (remoteHost_.empty()) return;
  std::string host = remoteHost_;
  resolver_->DNS(host, weak_from_this());
}

void nwICMPEcho::Echo() {
  const uint64_t call = callSeq_;
  // Why the helper could not be opened (no permission for ICMP sockets,
  // no descriptor left) says more than the "no answer" it leads to.
  int32_t openError = 0;
  if (icmpHandle_ == -1) {
    icmpHandle_ = win::IcmpCreateFile();
    if (icmpHandle_ == -1) openError = win::WSAGetLastError();
  }
  if (ttl_ < 0 || ttl_ > 255) throw nw::RuntimeError(nw::RuntimeError::Overflow);
  win::IP_OPTION_INFORMATION RequestOptions{};
  RequestOptions.Ttl = static_cast<uint8_t>(ttl_);
  dataReply_.clear();

  echoReply_.fill(0);
  const uint32_t replies = win::IcmpSendEcho(icmpHandle_, win::inet_addr(remoteHostIP_.c_str()), data_.data(),
                                             static_cast<uint32_t>(std::min<size_t>(data_.size(), UINT32_MAX)),
                                             &RequestOptions, echoReply_.data(), EchoReplySize, kEchoTimeoutMs);
  if (replies == 0) {
    successful_ = false;
    ttl_ = 0;
    if (openError != 0)
      RaiseICMPError(openError, nw::WinsockErrorText(openError));
    else
      RaiseICMPError(nw::errors::kIcmpNoAnswer, "Destination host unreachable");
    if (callSeq_ != call) return;
    timeMS_ = -1;
  } else {
    win::ICMP_ECHO_REPLY reply;
    std::memcpy(&reply, echoReply_.data(), sizeof reply);
    successful_ = true;
    statusCode_ = static_cast<int32_t>(reply.Status);
    statusDescription_ = nw::IcmpStatusText(statusCode_);
    const auto data = echoReply_.begin() + ReplyDataOffset;
    const auto zero = std::find(data, echoReply_.end(), 0);
    dataReply_ = zero != echoReply_.end() ? std::string(data, zero) : "Unknown";
    ttl_ = reply.Options.Ttl;
    timeMS_ = static_cast<int32_t>(reply.RoundTripTime);
  }
  ICMPEchoComplete.Raise();
  CloseIcmpHandle();
}

void nwICMPEcho::CancelPing() {
  const auto self = weak_from_this().lock();
  ++callSeq_;
  CloseIcmpHandle();
  resolver_->CancelDNS();
  successful_ = false;
  statusCode_ = 0;
  statusDescription_ = "No Error";
  dataReply_.clear();
}

void nwICMPEcho::CloseIcmpHandle() {
  if (icmpHandle_ == -1) return;
  win::IcmpCloseHandle(icmpHandle_);
  icmpHandle_ = -1;
}

void nwICMPEcho::RaiseICMPError(int32_t code, const std::string& text) {
  statusCode_ = code;
  statusDescription_ = text;
  int32_t ErrorCode = code;
  std::string ErrorDescription = text;
  ICMPError.Raise(ErrorCode, ErrorDescription);
}

// ------------------------------------------------------ resolver's report --

void nwICMPEcho::DNSSingleJobDone(int32_t& /*jhWnd*/, std::string& /*phName*/, std::string& /*hName*/,
                                  std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                                  nw::Boolean& rError, int32_t& /*rErrorCode*/, std::string& /*rErrorDescription*/) {
  const auto self = weak_from_this().lock();
  if (!self) return;  // being destroyed: the resolver reports its cancellation
  // No address (0.0.0.0) is no more use than no answer: pinging the name
  // again would only ask the resolver for the name it is reporting.
  if (rError || (!rCancelled && hIP.empty())) {
    remoteHostIP_.clear();
    successful_ = false;
    RaiseICMPError(nw::errors::kHostNotFound, "Host not found");
    return;
  }
  if (rCancelled) {
    successful_ = false;
    return;
  }
  remoteHostIP_ = hIP;
  try {
    Ping();
  } catch (const nw::RuntimeError&) {
    // A TTL that does not fit: nothing was sent. The report's caller is the
    // message loop, which has no use for the failure.
  }
}
