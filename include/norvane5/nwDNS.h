// Asynchronous resolution of a host name to an address, or of an address to
// a host name. One job per object at a time; the receiver passed to DNS is
// told through nwNotifyDNS::DNSSingleJobDone, exactly once per job.
//
// (State machine and the re-entrancy rules: see below the class.)
#pragma once

#include "norvane5/nwNotifyDNS.h"
#include "norvane5/nwSubclass.h"

#include <cstdint>
#include <memory>
#include <string>

class nwDNS : public nwSubclass, public std::enable_shared_from_this<nwDNS> {
 public:
  static std::shared_ptr<nwDNS> New();
  ~nwDNS() override;
  nwDNS(const nwDNS&) = delete;
  nwDNS& operator=(const nwDNS&) = delete;

  // Cancels the running lookup, if any (the receiver hears case 3).
  void CancelDNS();
  // The job handle (non-zero) when a lookup runs for HostAny, or -1.
  int32_t DNS(std::string& HostAny, std::weak_ptr<nwNotifyDNS> idx);

  // nwSubclass: always emrConsume, writes ignored; WindowProc returns 0.
  EMsgResponse MsgResponse() override { return emrConsume; }
  void MsgResponse(EMsgResponse) override {}
  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) override;

 private:
  nwDNS();
  // (private state: owned by the name-resolution code)
};
