// The asynchronous look-up tool's window: "DNS!" starts a look-up of the
// host box's text through an nwDNS, "Cancel DNS" cancels it, and the form
// itself is the nwNotifyDNS receiver that shows how it ended.
#pragma once

#include "DnsView.h"

#include "norvane5/nwNotifyDNS.h"

#include <memory>

class nwDNS;

namespace nwdemo {

class AsyncDnsForm : public nwNotifyDNS, public std::enable_shared_from_this<AsyncDnsForm> {
 public:
  // A shared object: nwDNS keeps a weak reference to its receiver.
  static std::shared_ptr<AsyncDnsForm> New(DnsView& view);

  // Holds an nwDNS until Unload.
  void Load();
  // "DNS!"
  void Command1Click();
  // "Close"
  void Command2Click();
  // "Cancel DNS"
  void Command3Click();
  // Also when the user closes the window.
  void Unload();

  void DNSSingleJobDone(int32_t& jhWnd, std::string& phName, std::string& hName,
                        std::string& hAlias, std::string& hIP, nw::Boolean& rCancelled,
                        nw::Boolean& rError, int32_t& rErrorCode,
                        std::string& rErrorDescription) override;
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&,
                  nw::Boolean&, nw::Boolean&, int32_t&, std::string&) override {}

 private:
  explicit AsyncDnsForm(DnsView& view) : view_(view) {}

  DnsView& view_;
  std::shared_ptr<nwDNS> dns_;
};

}  // namespace nwdemo
