// Views for driving the demo forms without a display: each keeps, in
// order, what the form did to its window.
#pragma once

#include "DnsView.h"
#include "InfoForm.h"

#include <string>
#include <vector>

namespace nwtest {

// "hide" and "end" between the texts shown, in the order they came.
struct Record {
  std::vector<std::string> shown;
  std::vector<std::string> steps;  // every call: "label:<text>", "hide", "end"

  void Show(const std::string& text) {
    shown.push_back(text);
    steps.push_back("label:" + text);
  }
  std::string Last() const { return shown.empty() ? std::string() : shown.back(); }
};

class InfoRecorder : public nwdemo::InfoView, public Record {
 public:
  void Label1(const std::string& caption) override { Show(caption); }
  void Hide() override { steps.push_back("hide"); }
  void EndProgram() override { steps.push_back("end"); }
};

class DnsRecorder : public nwdemo::DnsView, public Record {
 public:
  std::string text1 = "localhost";

  std::string Text1() override { return text1; }
  void Label1(const std::string& caption) override { Show(caption); }
  void Hide() override { steps.push_back("hide"); }
  void EndProgram() override { steps.push_back("end"); }
};

}  // namespace nwtest
