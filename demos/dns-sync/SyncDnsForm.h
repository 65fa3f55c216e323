// The blocking look-up tool's window: "DNS!" looks the host box's text up
// with nwSyncDNS and shows the answer once the call returns.
#pragma once

#include "DnsView.h"

#include <memory>

class nwSyncDNS;

namespace nwdemo {

class SyncDnsForm {
 public:
  explicit SyncDnsForm(DnsView& view) : view_(view) {}

  // "DNS!": blocks until the answer is in; the nwSyncDNS is made on the
  // first look-up and kept until Unload.
  void Command1Click();
  // "Close"
  void Command2Click();
  // Also when the user closes the window.
  void Unload();

 private:
  DnsView& view_;
  std::shared_ptr<nwSyncDNS> dns_;
};

}  // namespace nwdemo
