// Asynchronous resolution of a host name to an address, or of an address to
// a host name. One job per object at a time; the receiver passed to DNS is
// told through nwNotifyDNS::DNSSingleJobDone, exactly once per job.
//
// (States and the re-entrancy rules: see below the class.)
#pragma once

#include "norvane5/Export.h"

#include "norvane5/nwAddressFamily.h"
#include "norvane5/nwNotifyDNS.h"
#include "norvane5/nwSubclass.h"

#include <cstdint>
#include <memory>
#include <string>

namespace nw {
class DnsLookup;
}

class NW_EXPORT nwDNS : public nwSubclass, public std::enable_shared_from_this<nwDNS> {
 public:
  static std::shared_ptr<nwDNS> New();
  ~nwDNS() override;
  nwDNS(const nwDNS&) = delete;
  nwDNS& operator=(const nwDNS&) = delete;

  // Cancels the running lookup, if any (the receiver hears case 3).
  void CancelDNS();
  // The job handle (non-zero) when a lookup runs for HostAny, or -1.
  int32_t DNS(std::string& HostAny, std::weak_ptr<nwNotifyDNS> idx);

  // Addition: the address family of the look-ups (nwAddressFamily.h),
  // nwAFInet by default, which looks up as described above. With nwAFInet6
  // a name is looked up for its IPv6 addresses (AAAA), with nwAFUnspec for
  // both kinds, IPv6 first; hIP is the first address, IPv6 in its
  // compressed form (2001:db8::5). An IPv6 address (brackets allowed) asks
  // for its name, and hIP is then the address. A dotted IPv4 address asks
  // for its name as before. Another value is ignored. A job keeps the
  // family it started with.
  void AddressFamily(int32_t value);
  int32_t AddressFamily() const;

  // nwSubclass: always emrConsume, writes ignored; WindowProc returns 0.
  EMsgResponse MsgResponse() override { return emrConsume; }
  void MsgResponse(EMsgResponse) override {}
  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) override;

 private:
  friend class nw::DnsLookup;
  nwDNS();

  std::unique_ptr<nw::DnsLookup> impl_;
};

// How a job moves. DNS starts a job (a start the platform refuses is told
// at once as case 4 and starts nothing); its answer ends it as case 1 or 2;
// CancelDNS, a DNS with another text and destruction end it as case 3. DNS
// first lets pending messages run once, so an earlier job's answer may be
// told inside it; a job that a receiver starts from inside a case 3 that
// DNS itself causes is cancelled too, since the request being made wins.
// A job is finished before its case 1 or 2 is told, but while that report
// runs the object remembers it: DNS with the same text (blanks around it
// and case aside) then hands back the reported handle and starts nothing
// (a receiver that asks again from inside cannot start an endless series
// of lookups), DNS with another text starts a new job that is told later,
// once, and CancelDNS touches only such a new job. After the report, with
// no new request, the text is "".
//   idle       no job runs (pending -1)
//   pending    one job runs, waiting for message 17427 with its handle
//   reporting  the finished job's case 1 or 2 is being told (nests)
// Message 17427 runs the answer handler when wParam is the pending job and
// is ignored otherwise; the shared timer's message 275 is ignored. A job
// whose receiver has gone ends as usual, silently.
