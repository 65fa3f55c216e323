#include "AsyncDnsForm.h"

#include "norvane5/MessageLoop.h"
#include "norvane5/nwDNS.h"

namespace nwdemo {

std::shared_ptr<AsyncDnsForm> AsyncDnsForm::New(DnsView& view) {
  return std::shared_ptr<AsyncDnsForm>(new AsyncDnsForm(view));
}

void AsyncDnsForm::Load() { dns_ = nwDNS::New(); }

void AsyncDnsForm::Command1Click() {
  std::string host = view_.Text1();
  if (host.empty()) {
    view_.Label1("Please enter something!");
    return;
  }
  view_.Label1("Resolving " + host + "...");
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
    view_.Label1("DNS Resolved: " + (phName == hIP ? hName : hIP));
  }
}

}  // namespace nwdemo
