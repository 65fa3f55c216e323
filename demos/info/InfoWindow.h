// gWS in FLTK: 4080 x 2040 twips, a fixed dialog centred on the screen.
#pragma once

#include "Callbacks.h"
#include "InfoForm.h"
#include "Label.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

namespace nwdemo {

class InfoWindow : public InfoView {
 public:
  InfoWindow();
  void Bind(InfoForm& form);
  void Show();

  void Label1(const std::string& caption) override;
  void Hide() override;
  void EndProgram() override;

 private:
  Fl_Window window_;
  Label label1_;
  Fl_Button command1_;
  Callbacks callbacks_;
};

}  // namespace nwdemo
