#include "AsyncDnsForm.h"

#include "norvane5/MessageLoop.h"
#include "norvane5/nwDNS.h"

namespace {

bool IsIPv6Text(const std::string& host) { return host.find(':') != std::string::npos; }

}  // namespace

namespace nwdemo {

std::shared_ptr<AsyncDnsForm> AsyncDnsForm::New(DnsView& view, int32_t namesFamily) {
  return std::shared_ptr<AsyncDnsForm>(new AsyncDnsForm(view, namesFamily));
}

void AsyncDnsForm::Load() { dns_ = nwDNS::New(); }

void AsyncDnsForm::Command1Click() {
  std::string host = view_.Text1();
  if (host.empty()) {
    view_.Label1("Please enter something!");
    return;
  }
  view_.Label1("Resolving " + host + "...");
  // nwDNS reads an IPv6 address only in a family other than IPv4 alone.
  dns_->AddressFamily(IsIPv6Text(host) ? nwAFUnspec : namesFamily_);
  // The job's handle is not needed: the answer names its request.
  dns_->DNS(host, weak_from_this());
}

void AsyncDnsForm::Command2Click() {
  view_.Hide();
  nw::DoEvents();
  Unload();
}

void AsyncDnsForm::Command3Click() {
  dns_->CancelDNS();
}

void AsyncDnsForm::Unload() {
  dns_->CancelDNS();
  dns_.reset();
  view_.EndProgram();
}

void AsyncDnsForm::DNSSingleJobDone(int32_t&, std::string& phName, std::string& hName,
                                    std::string&, std::string& hIP, nw::Boolean& rCancelled,
                                    nw::Boolean& rError, int32_t& rErrorCode,
                                    std::string& rErrorDescription) {
  if (rCancelled) {
    view_.Label1("DNS request for " + phName + " aborted");
  } else if (rError) {
    view_.Label1("DNS Error " + std::to_string(rErrorCode) + " (" + rErrorDescription + ")");
  } else {
    // An address asked for comes back as its own hIP: show the name found.
    // An IPv6 one may have been typed in another form ([::1], 0:0::1).
    const bool addressAsked = phName == hIP || IsIPv6Text(phName);
    view_.Label1("DNS Resolved: " + (addressAsked ? hName : hIP));
  }
}

}  // namespace nwdemo
