#include "PingForm.h"

#include "norvane5/nwICMPEcho.h"

namespace nwdemo {
namespace {

// Blanks are spaces here, as the data box means them.
std::string TrimSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

void PingForm::Load() {
  echo_ = nwICMPEcho::New();
  complete_ = echo_->ICMPEchoComplete.Connect([this] { EchoComplete(); });
  error_ = echo_->ICMPError.Connect(
      [this](int32_t& code, std::string& text) { EchoError(code, text); });
}

void PingForm::Command1Click() {
  const std::string host = view_.Text1();
  if (host.empty()) {
    view_.Label1("Please enter something..");
    return;
  }
  view_.Label1("Ready...");
  // Only an IPv6 address has a colon: it is pinged over ICMPv6. Names stay
  // IPv4 look-ups, as the tool always made them.
  echo_->AddressFamily(host.find(':') != std::string::npos ? nwAFUnspec : nwAFInet);
  echo_->RemoteHost(host);
  echo_->Data(TrimSpaces(view_.Text2()));  // empty: the object sends "PING"
  const uint64_t before = shown_;
  echo_->PingAsync();
  // Unless PingAsync said something at once (an echo still in flight), the
  // answer comes later from the loop, and the window says it is waiting.
  if (shown_ == before) view_.Label1("Pinging " + host + "...");
}

void PingForm::Command2Click() { Unload(); }

void PingForm::Unload() {
  view_.Hide();
  echo_->CancelPing();
  complete_.Disconnect();
  error_.Disconnect();
  echo_.reset();
  view_.EndProgram();
}

void PingForm::EchoComplete() {
  ++shown_;
  const std::string data = echo_->Data();
  const std::string reply = echo_->DataReply();
  const std::string lines[] = {
      "ICMPEcho Complete",
      "Address: " + echo_->RemoteHostIP(),
      "TimeMS: " + std::to_string(echo_->TimeMS()) + "ms",
      "Status: " + std::to_string(echo_->StatusCode()),
      "Description: " + echo_->StatusDescription(),
      "Data: " + data,
      "DataReply: " + reply,
      data == reply ? "Reply Data matches sent data" : "Reply Data DOESNT match",
  };
  std::string report;
  for (const std::string& line : lines) report += line + "\r\n";
  view_.Label1(report);
}

void PingForm::EchoError(int32_t code, const std::string& text) {
  ++shown_;
  view_.Label1("Error: " + std::to_string(code) + "\r\nError Description: " + text + "\r\n");
}

}  // namespace nwdemo
