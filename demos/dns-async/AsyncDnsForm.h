// The asynchronous look-up tool's window: "DNS!" starts a look-up of the
// host box's text through an nwDNS, "Cancel DNS" cancels it, and the form
// itself is the nwNotifyDNS receiver that shows how it ended.
//
// IPv6, as an addition: a text with a colon is taken for an IPv6 address
// (a host name never holds one), brackets allowed, and asks for its name;
// an IPv4 address or a name is looked up in the family given to New,
// IPv4 alone unless the program was asked for more. A colon text that is
// no address fails as a name that does not exist.
#pragma once

#include "DnsView.h"

#include "norvane5/nwAddressFamily.h"
#include "norvane5/nwNotifyDNS.h"

#include <memory>

class nwDNS;

namespace nwdemo {

class AsyncDnsForm : public nwNotifyDNS, public std::enable_shared_from_this<AsyncDnsForm> {
 public:
  // A shared object: nwDNS keeps a weak reference to its receiver.
  // namesFamily: the AddressFamily names are looked up in (nwAddressFamily.h).
  static std::shared_ptr<AsyncDnsForm> New(DnsView& view, int32_t namesFamily = nwAFInet);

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
  AsyncDnsForm(DnsView& view, int32_t namesFamily) : view_(view), namesFamily_(namesFamily) {}

  DnsView& view_;
  const int32_t namesFamily_;
  std::shared_ptr<nwDNS> dns_;
};

}  // namespace nwdemo
