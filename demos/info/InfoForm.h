// The information viewer's window, gWS: one label that lists what the
// library knows about its socket layer and the local machine, and an OK
// button. The form holds the window's state and handlers; InfoView is
// what it needs of the controls.
#pragma once

#include <memory>
#include <string>

class nwWinsockInfo;

namespace nwdemo {

class InfoView {
 public:
  virtual ~InfoView() = default;
  virtual void Label1(const std::string& caption) = 0;
  virtual void Hide() = 0;
  // Ends the program at once (once the handler has returned).
  virtual void EndProgram() = 0;
};

class InfoForm {
 public:
  explicit InfoForm(InfoView& view) : view_(view) {}

  // Holds an nwWinsockInfo until Unload and shows its eight lines.
  void Load();
  // OK.
  void Command1Click();
  // Also when the user closes the window.
  void Unload();

 private:
  InfoView& view_;
  std::shared_ptr<nwWinsockInfo> info_;
};

}  // namespace nwdemo
