// What a form did to its window, in order, for views that drive the demo
// forms without a display.
#pragma once

#include <string>
#include <vector>

namespace nwtest {

struct Record {
  std::vector<std::string> shown;  // every text the label showed
  std::vector<std::string> steps;  // every call: "label:<text>", "hide", "end"

  void Show(const std::string& text) {
    shown.push_back(text);
    steps.push_back("label:" + text);
  }
  void Hidden() { steps.push_back("hide"); }
  void Ended() { steps.push_back("end"); }
  std::string Last() const { return shown.empty() ? std::string() : shown.back(); }
  bool HasEnded() const { return !steps.empty() && steps.back() == "end"; }
};

// The lines of a text whose every line ends with CR LF.
inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  if (at != text.size()) lines.push_back("<no CR LF>" + text.substr(at));
  return lines;
}

}  // namespace nwtest
