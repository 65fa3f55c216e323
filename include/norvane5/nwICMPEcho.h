// One ICMP echo (a ping) per call: Ping sends an echo request to RemoteHost
// and reports its answer -- whether one came, its status, the round-trip
// time, the reply's time-to-live and the data it brought back. The echo
// of Ping blocks the caller for up to 500 ms (TimeOut); only the look-up of
// a host name, through the object's own nwDNS, is asynchronous. PingAsync
// (an addition, below) sends the same echo without blocking.
//
// States and transitions
// ----------------------
// The object has no state field; what it is doing follows from RemoteHostIP
// and its resolver. Ping with a known address (RemoteHostIP set) echoes at
// once and raises its events before it returns. Ping with only a name
// starts a look-up and returns; the look-up's report then sets RemoteHostIP
// and runs Ping again, so the echo and its events happen inside the report's
// delivery. RemoteHostIP stays set after that: later calls echo without a
// new look-up until RemoteHost is given another text.
//
//   idle       nothing runs
//   resolving  a look-up for RemoteHost runs (Ping with no RemoteHostIP)
//   echoing    inside Ping: the ICMP handle is open, the request is out and
//              its answer awaited (blocking, at most 500 ms)
//
// Who runs on what
// ----------------
//   DNSSingleJobDone (the object's own resolver): a failed look-up (or one
//     that found no address) raises ICMPError(11001, "Host not found"); a
//     cancelled one only clears Successful; a resolved one stores the
//     address and echoes.
//   Ping's echo waits in the call and needs no window message; only while
//     an echo of PingAsync is out does the object listen on the
//     notification window, for that echo's end.
//
// Events
// ------
//   answer (an echo reply, or an ICMP error report from the way there):
//     Successful True, StatusCode / StatusDescription from the answer's
//     status, DataReply, TTL and TimeMS from the answer; ICMPEchoComplete.
//   no answer within 500 ms, or the request could not be sent:
//     ICMPError(11003, "Destination host unreachable"), then
//     ICMPEchoComplete; TTL 0, TimeMS -1.
//   no ICMP socket could be opened: the same, but ICMPError carries the
//     socket layer's error, 10013 ("Permission Denied": the process's
//     groups are outside net.ipv4.ping_group_range and it may not open raw
//     sockets) or, say, 10024 (no descriptor left).
//   name not resolved: ICMPError(11001, "Host not found") alone.
//   RemoteHost empty: Successful False and nothing else -- no event, no
//     look-up, no echo.
//
// Re-entrancy
// -----------
// A handler may call any method, release the object included. When a
// handler of ICMPError starts a new Ping or calls CancelPing, the echo that
// raised the event stops there: the handler's call wins, and no
// ICMPEchoComplete follows for the old echo.
//
// Choices made here
// -----------------
// - A name that resolves to no address (0.0.0.0) ends like a name that does
//   not resolve: ICMPError(11001, "Host not found"), RemoteHostIP stays
//   empty, no ICMPEchoComplete. Asking the resolver again for the same name
//   from inside its report would only end the chain silently.
// - Giving RemoteHost another text cancels a look-up still running (which
//   clears Successful), so that a late answer for the old name never pings
//   it or replaces the new address.
// - An ICMP socket that cannot be opened is reported with the socket
//   layer's reason instead of 11003 (an addition): without it a ping that
//   lacks the permission looks like an unreachable host.
// - Ping reuses an ICMP handle still open from a Ping that failed on its TTL
//   instead of opening another one beside it.
// - Ping with a TTL outside 0 to 255 throws nw::RuntimeError(6) and sends
//   nothing; the fields stay as they were.
// - TTL 0 (what a failed echo leaves) sends the system's default
//   time-to-live.
// - A TTL outside 0 to 255 when the echo runs inside the look-up's report
//   (Ping of a name) sends nothing and raises nothing; the failure does not
//   leave the report, whose caller is the message loop, not the program.
// - Ping of the same name from inside the ICMPError of a failed look-up
//   starts nothing: the resolver does not look up again the name it is
//   reporting, so an always-retrying handler cannot loop. A later Ping
//   looks the name up again.
// - The handle of the last look-up is not kept: nothing reads it.
//
// Without blocking (additions)
// ----------------------------
// PingAsync sends the echo with the current properties, exactly as Ping
// would, and returns at once; the answer, the error report or the time-out
// comes later from the message loop through ICMPEchoComplete and ICMPError,
// with the arguments, texts and fields of Ping's. TimeMS is measured from
// the send. A name is looked up first, as for Ping, and the echo leaves
// without blocking when the look-up's report comes. While the echo runs the
// object listens on the notification window for its end (and only then).
//
//   in flight  from PingAsync (its look-up included) until its events
//
// - One echo of PingAsync at a time per object: PingAsync or Ping while
//   one is in flight sends nothing and raises ICMPError(15001, "An echo is
//   already in flight") (nw::errors::kIcmpEchoInFlight) from inside the
//   call; StatusCode and StatusDescription say so, the other fields and the
//   echo in flight stay as they were, and that echo reports as usual.
// - A reply that comes after the time-out is not taken: the echo has
//   ended, and the next echo, on a handle of its own, matches only its own
//   request (identifier, sequence number, data and source).
// - CancelPing and releasing the object end an echo in flight without an
//   event. A new RemoteHost cancels a look-up in flight (Successful False,
//   no event), as for Ping; an echo already sent reports as usual.
// - A TTL outside 0 to 255 throws from PingAsync as from Ping; inside a
//   look-up's report it sends nothing and raises nothing, as for Ping.
// - TimeOut (default 500) is the wait of both Ping and PingAsync.
// - Without a notification window (the socket session did not start) the
//   echo cannot come back: PingAsync then ends at once as an echo without an
//   answer (ICMPError 11003, then ICMPEchoComplete), from inside the call.
//
// ICMPv6 (an addition)
// --------------------
// AddressFamily (nwAddressFamily.h) is nwAFInet by default: IPv4 alone,
// exactly as above. With nwAFInet6 or nwAFUnspec, RemoteHost may be an
// IPv6 address (brackets allowed; RemoteHostIP is then its compressed
// form, "::1"), and a name is looked up for its IPv6 addresses (nwAFInet6)
// or for both kinds, IPv6 first (nwAFUnspec). A dotted IPv4 RemoteHost is
// pinged over IPv4 whatever the family says. An IPv6 address is pinged
// over ICMPv6, by Ping and PingAsync alike, with the same events, fields
// and texts; TTL is then the hop limit. ICMPv6 error reports take the
// IPv4 status codes and their texts: destination unreachable as no route,
// beyond scope, failed source policy or reject route -> 11002
// (destination net unreachable), port unreachable -> 11005,
// administratively prohibited, address unreachable and the other codes ->
// 11003 (destination host unreachable); packet too big -> 11009; time
// exceeded -> 11013 (hop limit) or 11014 (reassembly); parameter problem
// -> 11015. Changing AddressFamily while RemoteHost is an IPv6 address
// makes it an address (or, with nwAFInet, a name to look up) as if it had
// been given anew.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/Event.h"
#include "norvane5/nwAddressFamily.h"
#include "norvane5/nwNotifyDNS.h"

#include <cstdint>
#include <memory>
#include <string>

namespace nw {
class IcmpEcho;
}

class NW_EXPORT nwICMPEcho : public nwNotifyDNS, public std::enable_shared_from_this<nwICMPEcho> {
 public:
  static std::shared_ptr<nwICMPEcho> New();
  ~nwICMPEcho() override;
  nwICMPEcho(const nwICMPEcho&) = delete;
  nwICMPEcho& operator=(const nwICMPEcho&) = delete;

  // ------------------------------------------------------------ properties --
  // Milliseconds of the last reply; -1 after a failed echo.
  int32_t TimeMS() const;
  std::string DataReply() const;
  // RemoteHostIP in network byte order; -1 when it reads 0.
  int32_t RemoteHostLong() const;
  // Let: a new value below -1 is stored as 255. After an echo, the reply's
  // time-to-live (0 after a failed echo).
  void TTL(int16_t value);
  int16_t TTL() const;
  std::string StatusDescription() const;
  int32_t StatusCode() const;
  nw::Boolean Successful() const;
  // Let: a new empty text is stored as "PING".
  void Data(const std::string& value);
  std::string Data() const;
  // Let: a new text cancels a running look-up and sets RemoteHostIP to
  // itself when it is a dotted address, to "" otherwise.
  void RemoteHost(const std::string& value);
  std::string RemoteHost() const;
  std::string RemoteHostIP() const;
  // An addition: how long an echo waits for its answer, in milliseconds,
  // for Ping and PingAsync alike. Let: a value below 1 is stored as 500,
  // the default.
  void TimeOut(int32_t value);
  int32_t TimeOut() const;
  // An addition: the address family (nwAddressFamily.h), nwAFInet by
  // default. See "ICMPv6" above. Another value than 0, 2 and 23 is ignored.
  void AddressFamily(int32_t value);
  int32_t AddressFamily() const;

  // --------------------------------------------------------------- methods --
  void Ping();
  // Closes an open ICMP handle and cancels the look-up; the result fields
  // go back to no result. It cannot interrupt a blocking echo; the echo of
  // PingAsync it ends without an event.
  void CancelPing();
  // An addition: Ping without blocking. See "Without blocking" above.
  void PingAsync();

  // ---------------------------------------------------------------- events --
  nw::Event<> ICMPEchoComplete;
  nw::Event<int32_t, std::string> ICMPError;  // ErrorCode, ErrorDescription

  // ---------------------------------------------------- library interfaces --
  void DNSSingleJobDone(int32_t& jhWnd, std::string& phName, std::string& hName, std::string& hAlias, std::string& hIP,
                        nw::Boolean& rCancelled, nw::Boolean& rError, int32_t& rErrorCode,
                        std::string& rErrorDescription) override;
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, nw::Boolean&, nw::Boolean&,
                  int32_t&, std::string&) override {}

 private:
  nwICMPEcho();

  std::unique_ptr<nw::IcmpEcho> impl_;
};
