// What the two DNS lookup forms need of their window, gForm: the host box
// Text1 and the answer line Label1.
#pragma once

#include <string>

namespace nwdemo {

class DnsView {
 public:
  virtual ~DnsView() = default;
  virtual std::string Text1() = 0;
  // Shown before the call returns (a blocking look-up may follow).
  virtual void Label1(const std::string& caption) = 0;
  virtual void Hide() = 0;
  // Ends the program at once (once the handler has returned).
  virtual void EndProgram() = 0;
};

}  // namespace nwdemo
