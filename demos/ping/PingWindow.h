// fICMP in FLTK: 4530 x 3225 twips, a fixed dialog centred on the screen.
#pragma once

#include "Callbacks.h"
#include "Frame.h"
#include "Label.h"
#include "PingForm.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Window.H>

namespace nwdemo {

class PingWindow : public PingView {
 public:
  PingWindow();
  void Bind(PingForm& form);
  void Show();

  std::string Text1() override;
  std::string Text2() override;
  void Label1(const std::string& caption) override;
  void Hide() override;
  void EndProgram() override;

 private:
  Fl_Window window_;
  Frame frame1_;
  Fl_Input text1_;
  Frame frame2_;
  Fl_Input text2_;
  Fl_Button command1_;
  Fl_Button command2_;
  Label label1_;
  Callbacks callbacks_;
};

}  // namespace nwdemo
