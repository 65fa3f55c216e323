// The private implementation of nwICMPTracert: the probes in flight, the
// answers waiting for their turn, and the look-up of a name. The public
// object forwards to it and raises its events through `owner`.
#pragma once

#include "icmp/EchoReply.h"
#include "norvane5/nwICMPTracert.h"
#include "norvane5/nwNotifyDNS.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class nwDNS;

namespace nw {

class AsyncEcho;

class Tracert final : public nwNotifyDNS, public std::enable_shared_from_this<Tracert> {
 public:
  static constexpr int32_t kDefaultMaxHops = 30;
  static constexpr int32_t kDefaultTimeOut = 500;

  explicit Tracert(nwICMPTracert& owner);
  Tracert(const Tracert&) = delete;
  Tracert& operator=(const Tracert&) = delete;

  // From the owner's destructor.
  void Destroy();
  void Start();
  void Stop();

  void DNSSingleJobDone(int32_t& jhWnd, std::string& phName, std::string& hName, std::string& hAlias, std::string& hIP,
                        Boolean& rCancelled, Boolean& rError, int32_t& rErrorCode,
                        std::string& rErrorDescription) override;
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, Boolean&, Boolean&, int32_t&,
                  std::string&) override {}

  std::string remoteHost;
  int32_t maxHops = kDefaultMaxHops;
  int32_t timeOut = kDefaultTimeOut;

 private:
  static constexpr size_t kInFlight = 3;

  // Sends the next hops' echoes into the free slots.
  void Probe();
  // An echo's end: reports what is now in order, ends or probes on.
  void Answered(int32_t hop, const EchoReply& reply);
  void Finish(bool reached);
  void StopProbes();

  nwICMPTracert& owner;
  std::shared_ptr<nwDNS> resolver;  // made at the first Start
  std::array<std::shared_ptr<AsyncEcho>, kInFlight> probes;
  std::string address;  // the destination, dotted, while tracing
  bool running = false;
  uint64_t run = 0;  // counts Start and Stop: a report from an older run stops
  int32_t nextHop = 1;
  int32_t nextReport = 1;
  std::map<int32_t, EchoReply> waiting;  // answered, lower hops not yet reported
};

}  // namespace nw
