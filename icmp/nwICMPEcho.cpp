// nwICMPEcho: the properties, Ping with its look-up and its blocking echo
// through the platform's ICMP helper, PingAsync with the echo that answers
// from the message loop, and CancelPing.
#include "norvane5/nwICMPEcho.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"
#include "core/Texts.h"
#include "icmp/AsyncEcho.h"
#include "icmp/EchoReply.h"
#include "icmp/EchoTarget.h"
#include "core/SocketAddress.h"
#include "icmp/IcmpEcho.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwDNS.h"
#include "platform/icmp.h"
#include "platform/win.h"

#include <algorithm>
#include <cstdint>
#include <utility>

std::shared_ptr<nwICMPEcho> nwICMPEcho::New() { return std::shared_ptr<nwICMPEcho>(new nwICMPEcho()); }

nwICMPEcho::nwICMPEcho() : impl_(std::make_unique<nw::IcmpEcho>(*this)) {}

nwICMPEcho::~nwICMPEcho() { impl_->Destroy(); }

// ------------------------------------------------------------- properties --

int32_t nwICMPEcho::TimeMS() const { return impl_->timeMS; }
std::string nwICMPEcho::DataReply() const { return impl_->dataReply; }

int32_t nwICMPEcho::RemoteHostLong() const {
  const uint32_t address = win::inet_addr(impl_->remoteHostIP.c_str());
  return address == 0 ? -1 : static_cast<int32_t>(address);
}

void nwICMPEcho::TTL(int16_t value) {
  if (value == impl_->ttl) return;
  impl_->ttl = value < -1 ? 255 : value;
}
int16_t nwICMPEcho::TTL() const { return impl_->ttl; }

std::string nwICMPEcho::StatusDescription() const { return impl_->statusDescription; }
int32_t nwICMPEcho::StatusCode() const { return impl_->statusCode; }
nw::Boolean nwICMPEcho::Successful() const { return impl_->successful; }

void nwICMPEcho::Data(const std::string& value) {
  if (value == impl_->data) return;
  impl_->data = value.empty() ? "PING" : value;
}
std::string nwICMPEcho::Data() const { return impl_->data; }

void nwICMPEcho::RemoteHost(const std::string& value) { impl_->RemoteHost(value); }
std::string nwICMPEcho::RemoteHost() const { return impl_->remoteHost; }
std::string nwICMPEcho::RemoteHostIP() const { return impl_->remoteHostIP; }

// ---------------------------------------------------------------- methods --

void nwICMPEcho::Ping() { impl_->Ping(); }
void nwICMPEcho::PingAsync() { impl_->PingAsync(); }
void nwICMPEcho::TimeOut(int32_t value) { impl_->TimeOut(value); }
int32_t nwICMPEcho::TimeOut() const { return impl_->timeOut; }
void nwICMPEcho::AddressFamily(int32_t value) { impl_->AddressFamily(value); }
int32_t nwICMPEcho::AddressFamily() const { return impl_->addressFamily; }
void nwICMPEcho::CancelPing() { impl_->CancelPing(); }

void nwICMPEcho::DNSSingleJobDone(int32_t& /*jhWnd*/, std::string& /*phName*/, std::string& /*hName*/,
                                  std::string& /*hAlias*/, std::string& hIP, nw::Boolean& rCancelled,
                                  nw::Boolean& rError, int32_t& /*rErrorCode*/, std::string& /*rErrorDescription*/) {
  impl_->DNSSingleJobDone(hIP, rCancelled, rError);
}

// --------------------------------------------------------------- the echo --

namespace nw {

IcmpEcho::IcmpEcho(nwICMPEcho& object) : owner(object), resolver(nwDNS::New()) {}

void IcmpEcho::Destroy() {
  if (inFlight) inFlight->Stop();
  CloseIcmpHandle();
  resolver.reset();
}

void IcmpEcho::RemoteHost(const std::string& value) {
  if (value == remoteHost) return;
  // A late answer for the old name would otherwise ping it, and replace
  // the new address with the old name's.
  resolver->CancelDNS();
  remoteHost = value;
  remoteHostIP = LiteralAddress();
}

std::string IcmpEcho::LiteralAddress() const {
  if (IsDottedIP(remoteHost)) return remoteHost;
  uint8_t address[16];
  if (addressFamily == kFamilyInet || !ParseIPv6(remoteHost, address)) return std::string();
  return HostText(MakeAddress6(address, 0));
}

void IcmpEcho::AddressFamily(int32_t value) {
  if (!IsAddressFamily(value) || value == addressFamily) return;
  addressFamily = value;
  resolver->AddressFamily(value);
  // An IPv6 RemoteHost becomes an address, or a name again, with the family.
  if (IsIPv6Text(remoteHost)) remoteHostIP = LiteralAddress();
}

void IcmpEcho::Ping() {
  const auto self = owner.weak_from_this().lock();
  if (RefusedInFlight()) return;
  ++callSeq;
  Start(false);
}

void IcmpEcho::PingAsync() {
  const auto self = owner.weak_from_this().lock();
  if (RefusedInFlight()) return;
  ++callSeq;
  Start(true);
}

bool IcmpEcho::RefusedInFlight() {
  if (!asyncLookup && !(inFlight && inFlight->Running())) return false;
  RaiseICMPError(errors::kIcmpEchoInFlight, kIcmpEchoInFlightText);
  return true;
}

void IcmpEcho::Start(bool async) {
  if (!remoteHostIP.empty()) {
    if (async)
      EchoAsync();
    else
      Echo();
    return;
  }
  successful = false;
  if (remoteHost.empty()) return;
  asyncLookup = async;
  std::string host = remoteHost;
  resolver->DNS(host, owner.weak_from_this());
}

uint8_t IcmpEcho::RequestTtl() const {
  if (ttl < 0 || ttl > 255) throw RuntimeError(RuntimeError::Overflow);
  return static_cast<uint8_t>(ttl);
}

void IcmpEcho::Echo() {
  const EchoTarget target = EchoTarget::Of(remoteHostIP);
  // A handle left open by a failed Ping is reused when it is of the family.
  if (icmpHandle != -1 && icmpHandle6 != target.inet6) CloseIcmpHandle();
  int32_t failure = 0;
  if (icmpHandle == -1) {
    icmpHandle = target.Open();
    icmpHandle6 = target.inet6;
    if (icmpHandle == -1) failure = win::WSAGetLastError();
  }
  const uint8_t requestTtl = RequestTtl();
  dataReply.clear();

  const uint32_t replies = target.Send(icmpHandle, data, requestTtl, static_cast<uint32_t>(timeOut), echoReply);
  EchoReply reply = target.Read(replies, echoReply);
  reply.failure = failure;
  if (Report(reply)) CloseIcmpHandle();
}

void IcmpEcho::EchoAsync() {
  const uint8_t requestTtl = RequestTtl();
  dataReply.clear();
  if (!inFlight) inFlight = AsyncEcho::New();
  const bool started = inFlight->Start(remoteHostIP, data, requestTtl, static_cast<uint32_t>(timeOut),
                                       [this](const EchoReply& reply) { Report(reply); });
  // Without a notification window nothing could come back: the echo ends
  // now as one without an answer.
  if (!started) Report(EchoReply{});
}

bool IcmpEcho::Report(const EchoReply& reply) {
  const auto self = owner.weak_from_this().lock();
  const uint64_t call = callSeq;
  if (!reply.replied) {
    successful = false;
    ttl = 0;
    // Why no echo could go out says more than the "no answer" it leads to.
    if (reply.failure != 0)
      RaiseICMPError(reply.failure, WinsockErrorText(reply.failure));
    else
      RaiseICMPError(errors::kIcmpNoAnswer, "Destination host unreachable");
    if (callSeq != call) return false;
    timeMS = -1;
  } else {
    successful = true;
    statusCode = reply.status;
    statusDescription = IcmpStatusText(statusCode);
    dataReply = reply.data;
    ttl = reply.ttl;
    timeMS = reply.roundTrip;
  }
  nw::Raise(owner.ICMPEchoComplete);
  return true;
}

void IcmpEcho::CancelPing() {
  const auto self = owner.weak_from_this().lock();
  ++callSeq;
  CloseIcmpHandle();
  if (inFlight) inFlight->Stop();
  resolver->CancelDNS();
  asyncLookup = false;
  successful = false;
  statusCode = 0;
  statusDescription = "No Error";
  dataReply.clear();
}

void IcmpEcho::TimeOut(int32_t value) { timeOut = value < 1 ? kDefaultTimeOut : value; }

void IcmpEcho::CloseIcmpHandle() {
  if (icmpHandle == -1) return;
  win::IcmpCloseHandle(icmpHandle);
  icmpHandle = -1;
}

void IcmpEcho::RaiseICMPError(int32_t code, const std::string& text) {
  statusCode = code;
  statusDescription = text;
  int32_t ErrorCode = code;
  std::string ErrorDescription = text;
  nw::Raise(owner.ICMPError, ErrorCode, ErrorDescription);
}

// ------------------------------------------------------ resolver's report --

void IcmpEcho::DNSSingleJobDone(const std::string& hIP, Boolean rCancelled, Boolean rError) {
  const auto self = owner.weak_from_this().lock();
  if (!self) return;  // being destroyed: the resolver reports its cancellation
  // No address (0.0.0.0) is no more use than no answer: pinging the name
  // again would only ask the resolver for the name it is reporting.
  const bool async = std::exchange(asyncLookup, false);
  if (rError || (!rCancelled && hIP.empty())) {
    remoteHostIP.clear();
    successful = false;
    RaiseICMPError(errors::kHostNotFound, "Host not found");
    return;
  }
  if (rCancelled) {
    successful = false;
    return;
  }
  remoteHostIP = hIP;
  try {
    ++callSeq;
    Start(async);
  } catch (const RuntimeError&) {
    // A TTL that does not fit: nothing was sent. The report's caller is the
    // message loop, which has no use for the failure.
  }
}

}  // namespace nw
