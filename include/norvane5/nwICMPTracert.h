// A route tracer. As first declared it had no members and did nothing; all
// of what follows is an addition, and an object whose Start is never
// called still does nothing at all (no session, no socket, no event).
//
// Start traces the route to RemoteHost: one echo per time-to-live (1, 2,
// ... up to MaxHops), a few of them in flight at once, none blocking; the
// answer of each hop (the router whose "time exceeded" came back, or the
// destination's echo reply) is reported from the message loop as Hop, in
// the order of the hops, and the trace ends with TraceComplete.
//
// States and transitions
// ----------------------
//   idle       nothing runs (after New, Stop, TraceComplete)
//   resolving  Start with a name: the look-up of RemoteHost runs
//   tracing    echoes with increasing TTL are out; answers wait until every
//              lower hop has been reported
//
// Events
// ------
//   Hop(number, address, rttMs, status): hop `number` (its TTL) answered
//     from `address` (dotted) after rttMs with the echo status (0: the
//     destination's reply, 11013: time exceeded on the way, or an
//     unreachable kind); a hop that stayed silent for TimeOut reports
//     address "", rttMs -1, status 11010 ("Request timed out").
//   TraceComplete(reached): reached True after the destination's reply;
//     False after MaxHops hops without it, after a hop that reported the
//     destination unreachable (or any status but time exceeded), when
//     RemoteHost is empty (at once, inside Start) or its name did not
//     resolve, or when no echo could be sent.
//
// Choices made here
// -----------------
// - Three echoes in flight at once; answers of higher hops wait for the
//   lower ones, so Hop numbers always count up by one. Echoes beyond the
//   hop that ends the trace are stopped and never reported.
// - Each echo carries "Ping" and has an ICMP handle of its own.
// - MaxHops: a value below 1 is stored as 30, one above 255 as 255 (the
//   largest TTL). TimeOut (ms, default 500): a value below 1 is stored as
//   500.
// - Start while a trace runs stops it (without an event) and starts anew.
//   Stop ends a trace without an event. Both may be called from a handler;
//   a handler may also release the object.
// - Reverse names are left to the caller (nwDNS on the Hop's address).
// - IPv4 only.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/Event.h"

#include <cstdint>
#include <memory>
#include <string>

namespace nw {
class Tracert;
}

class NW_EXPORT nwICMPTracert : public std::enable_shared_from_this<nwICMPTracert> {
 public:
  static std::shared_ptr<nwICMPTracert> New();
  ~nwICMPTracert();
  nwICMPTracert(const nwICMPTracert&) = delete;
  nwICMPTracert& operator=(const nwICMPTracert&) = delete;

  // ---------------------------------------------------------- additions --
  // A dotted IPv4 address or a name.
  void RemoteHost(const std::string& value);
  std::string RemoteHost() const;
  void MaxHops(int32_t value);
  int32_t MaxHops() const;
  void TimeOut(int32_t value);
  int32_t TimeOut() const;

  void Start();
  void Stop();

  nw::Event<int32_t, std::string, int32_t, int32_t> Hop;  // number, address, rttMs, status
  nw::Event<nw::Boolean> TraceComplete;                    // reached

 private:
  nwICMPTracert();

  std::shared_ptr<nw::Tracert> impl_;
};
