/*
 * Builds the dialog's label and button and passes their events to the form, which writes back
 * through the view's methods.
 */
#include "InfoWindow.h"

#include "Twips.h"
#include "Window.h"

namespace nwdemo {

InfoWindow::InfoWindow()
    : window_(Px(4080), Px(2040), "Winsock Information using NORVANE5.DLL"),
      label1_(Px(120), Px(120), Px(3615), Px(1815), FL_ALIGN_TOP_LEFT),
      command1_(Px(3240), Px(120), Px(735), Px(375), "OK") {
  // Until this call FLTK adds each newly made widget to the window.
  window_.end();
  // The label reaches under the button; its first lines end before it.
  label1_.KeepClearOf(command1_);
}

void InfoWindow::Bind(InfoForm& form) {
  callbacks_.On(command1_, [&form] { form.Command1Click(); });
  callbacks_.On(window_, [&form] { form.Unload(); });
}

void InfoWindow::Show() { ShowFixedDialog(window_); }

void InfoWindow::Label1(const std::string& caption) { label1_.Text(caption); }

void InfoWindow::Hide() { window_.hide(); }

// Fl::run returns once no window is shown, so hiding this one ends main.
void InfoWindow::EndProgram() { window_.hide(); }

}  // namespace nwdemo
