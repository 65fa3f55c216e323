#include "SyncDnsForm.h"

#include "norvane5/MessageLoop.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwSyncDNS.h"

namespace nwdemo {

void SyncDnsForm::Command1Click() {
  const std::string host = view_.Text1();
  if (host.empty()) {
    view_.Label1("Please enter something.");
    return;
  }
  view_.Label1("Resolving " + host + "...");
  if (!dns_) dns_ = nwSyncDNS::New();
  std::string answer;
  try {
    answer = dns_->SyncDNS(host);
  } catch (const nw::RuntimeError&) {
    // A name too long to look up: no answer, rather than the program's end.
    answer = "-1";
  }
  view_.Label1(answer != "-1" ? "Resolved to " + answer : "Unable to resolve " + host);
}

void SyncDnsForm::Command2Click() {
  view_.Hide();
  nw::DoEvents();
  Unload();
}

void SyncDnsForm::Unload() {
  dns_.reset();
  view_.EndProgram();
}

}  // namespace nwdemo
