// nwICMPTracert: its properties, and the trace -- echoes with growing TTL
// through AsyncEcho, a few at once, their answers reported in hop order.
#include "norvane5/nwICMPTracert.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"
#include "icmp/AsyncEcho.h"
#include "icmp/Tracert.h"
#include "norvane5/nwDNS.h"
#include "platform/icmp.h"

#include <algorithm>
#include <utility>

std::shared_ptr<nwICMPTracert> nwICMPTracert::New() { return std::shared_ptr<nwICMPTracert>(new nwICMPTracert()); }

nwICMPTracert::nwICMPTracert() : impl_(std::make_shared<nw::Tracert>(*this)) {}

nwICMPTracert::~nwICMPTracert() { impl_->Destroy(); }

void nwICMPTracert::RemoteHost(const std::string& value) { impl_->remoteHost = value; }
std::string nwICMPTracert::RemoteHost() const { return impl_->remoteHost; }

void nwICMPTracert::MaxHops(int32_t value) {
  // Probe sends the hop as an 8-bit TTL, hence the cap: 300 becomes 255, while 0 or less picks the
  // default.
  impl_->maxHops = value < 1 ? nw::Tracert::kDefaultMaxHops : std::min(value, 255);
}
int32_t nwICMPTracert::MaxHops() const { return impl_->maxHops; }

void nwICMPTracert::TimeOut(int32_t value) { impl_->timeOut = value < 1 ? nw::Tracert::kDefaultTimeOut : value; }
int32_t nwICMPTracert::TimeOut() const { return impl_->timeOut; }

void nwICMPTracert::Start() { impl_->Start(); }
void nwICMPTracert::Stop() { impl_->Stop(); }

namespace nw {
namespace {

// What a probe's data is.
const std::string kProbeData = "Ping";

// Statuses that let the trace go on: the hop's router answered for a TTL
// that ran out there.
bool OnTheWay(int32_t status) {
  return status == static_cast<int32_t>(win::IP_TTL_EXPIRED_TRANSIT) ||
         status == static_cast<int32_t>(win::IP_TTL_EXPIRED_REASSEM);
}

}  // namespace

Tracert::Tracert(nwICMPTracert& object) : owner(object) {}

// Runs from the owner's destructor, so it raises no TraceComplete, and it drops the resolver
// instead of cancelling its job.
void Tracert::Destroy() {
  running = false;
  ++run;
  StopProbes();
  resolver.reset();
}

void Tracert::Start() {
  // Keeps the owner alive until Start returns, since a TraceComplete handler run by Finish may
  // release the last outside reference.
  const auto self = owner.weak_from_this().lock();
  Stop();
  running = true;
  nextHop = 1;
  nextReport = 1;
  // The resolver also holds the socket session that the echoes' window
  // belongs to; an object that is never started never opens one.
  if (!resolver) resolver = nwDNS::New();
  if (IsDottedIP(remoteHost)) {
    address = remoteHost;
    Probe();
    return;
  }
  if (remoteHost.empty()) {
    Finish(false);
    return;
  }
  std::string host = remoteHost;
  resolver->DNS(host, weak_from_this());
}

void Tracert::Stop() {
  const auto self = owner.weak_from_this().lock();
  running = false;
  ++run;
  StopProbes();
  if (resolver) resolver->CancelDNS();  // its report (cancelled) is passed by
}

void Tracert::StopProbes() {
  for (const auto& probe : probes)
    if (probe) probe->Stop();
  // Hop numbers repeat in every run, and emplace in Answered would keep a leftover reply instead
  // of the new one.
  waiting.clear();
}

void Tracert::DNSSingleJobDone(int32_t&, std::string&, std::string&, std::string&, std::string& hIP,
                               Boolean& rCancelled, Boolean& rError, int32_t&, std::string&) {
  if (!running || rCancelled) return;
  const auto self = owner.weak_from_this().lock();
  if (!self) return;
  if (rError || hIP.empty()) {
    Finish(false);
    return;
  }
  address = hIP;
  Probe();
}

// Gives each idle slot the next TTL. Start or the finished look-up calls it first, then Answered
// after each answer that does not end the trace, until nextHop passes maxHops.
void Tracert::Probe() {
  for (auto& probe : probes) {
    if (nextHop > maxHops) return;
    if (!probe) probe = AsyncEcho::New();
    if (probe->Running()) continue;
    const int32_t hop = nextHop++;
    const bool sent = probe->Start(address, kProbeData, static_cast<uint8_t>(hop), static_cast<uint32_t>(timeOut),
                                   [this, hop](const EchoReply& reply) { Answered(hop, reply); });
    // A refused send ends the whole trace; hops sent but not yet reported never raise Hop.
    if (!sent) {
      Finish(false);
      return;
    }
  }
}

// Parks the reply under its hop and raises Hop only for the unbroken run from nextReport on: if
// hop 2 answers before hop 1, it waits until hop 1 has been reported.
void Tracert::Answered(int32_t hop, const EchoReply& reply) {
  const auto self = owner.weak_from_this().lock();
  if (!self || !running) return;
  waiting.emplace(hop, reply);
  const uint64_t thisRun = run;
  for (auto next = waiting.find(nextReport); next != waiting.end(); next = waiting.find(nextReport)) {
    // Copied and erased before the raise, because a handler that calls Stop or Start clears
    // waiting.
    const EchoReply answer = next->second;
    waiting.erase(next);
    int32_t number = nextReport++;
    std::string from = answer.replied ? AddressToText(answer.address) : std::string();
    int32_t rttMs = answer.replied ? answer.roundTrip : -1;
    int32_t status = answer.replied ? answer.status : static_cast<int32_t>(win::IP_REQ_TIMED_OUT);
    // Handlers may change number through its reference; the maxHops test needs the real hop.
    const int32_t reported = number;
    nw::Raise(owner.Hop, number, from, rttMs, status);
    if (run != thisRun) return;  // a handler stopped or started again
    const bool reached = answer.replied && answer.status == static_cast<int32_t>(win::IP_SUCCESS);
    // A silent hop ends the trace only when it is the last: with maxHops 30, a time-out at 12 goes
    // on, one at 30 finishes with false. Any other final status also gives false.
    if (reached || (answer.replied && !OnTheWay(answer.status)) || reported >= maxHops) {
      Finish(reached);
      return;
    }
  }
  Probe();
}

// State is settled before the raise and not touched after it, so a TraceComplete handler may call
// Start.
void Tracert::Finish(bool reached) {
  running = false;
  ++run;
  StopProbes();
  Boolean result = reached;
  nw::Raise(owner.TraceComplete, result);
}

}  // namespace nw
