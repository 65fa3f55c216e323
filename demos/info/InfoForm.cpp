/*
 * Reads the properties of an nwWinsockInfo once, in Load, and hands them to the view as one text.
 * The OK button and closing the window both end in Unload, which lets go of the object before it
 * ends the program through the view.
 */
#include "InfoForm.h"

#include "norvane5/nwWinsockInfo.h"

#include <string>

namespace nwdemo {

void InfoForm::Load() {
  info_ = nwWinsockInfo::New();
  // Read in this order: the address look-up lets pending messages run.
  const std::string localIP = info_->LocalIPAddress();
  const std::string machine = info_->MachineName();
  const std::string description = info_->Description();
  const std::string library = info_->Library();
  const bool usable = static_cast<bool>(info_->Usable());
  const int32_t maxSockets = info_->MaxSockets();
  const int32_t maxUdp = info_->MaxUDPData();
  const int32_t major = info_->VersionMajor();
  const int32_t minor = info_->VersionMinor();

  const std::string lines[] = {
      "Local IP: " + localIP,
      "Machine Name: " + machine,
      "Description: " + description,
      "Library: " + library,
      std::string("Usable: ") + (usable ? "True" : "False"),
      "MaxSockets: " + std::to_string(maxSockets),
      "MaxUDP:" + std::to_string(maxUdp),
      "Version: " + std::to_string(major) + "." + std::to_string(minor),
  };
  std::string caption;
  // Every line is closed with CR LF, the last one included.
  for (const std::string& line : lines) caption += line + "\r\n";
  view_.Label1(caption);
}

void InfoForm::Command1Click() {
  view_.Hide();
  Unload();
}

// Needs no earlier Load: resetting an empty pointer does nothing.
void InfoForm::Unload() {
  info_.reset();  // ends the session when nothing else holds it
  view_.EndProgram();
}

}  // namespace nwdemo
