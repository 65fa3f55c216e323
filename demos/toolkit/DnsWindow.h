// gForm of the two DNS look-up tools in FLTK: 4830 x 1335 twips, a fixed
// dialog centred on the screen; the asynchronous tool adds "Cancel DNS".
#pragma once

#include "Callbacks.h"
#include "DnsView.h"
#include "Frame.h"
#include "Label.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

#include <functional>
#include <memory>

namespace nwdemo {

class DnsWindow : public DnsView {
 public:
  struct Handlers {
    std::function<void()> dns, close, cancel, unload;  // cancel: with "Cancel DNS" only
  };

  // With a cancel handler the window has the "Cancel DNS" button.
  DnsWindow(const char* caption, bool withCancel);
  void Bind(Handlers handlers);
  void Show();

  std::string Text1() override;
  void Label1(const std::string& caption) override;
  void Hide() override;
  void EndProgram() override;

 private:
  Fl_Window window_;
  Frame frame1_;
  Fl_Input text1_;
  Label label1_;
  Fl_Button command1_;
  std::unique_ptr<Fl_Button> command3_;
  Fl_Button command2_;
  Callbacks callbacks_;
};

}  // namespace nwdemo
