/*
 * Lays out the ping dialog, feeds clicks to the form and gives it the two boxes' text as
 * Windows-1252 bytes. The form answers through Label1 and closes the window through Hide and
 * EndProgram.
 */
#include "PingWindow.h"

#include "AnsiText.h"
#include "Twips.h"
#include "Window.h"

namespace nwdemo {

// The text boxes are placed by their frames' X and Y, so each frame must be declared before its
// box in the class.
PingWindow::PingWindow()
    : window_(Px(4530), Px(3225), "ICMPEcho using NORVANE5.DLL"),
      frame1_(Px(120), Px(120), Px(3375), Px(615), "IP Address / Hostname"),
      text1_(frame1_.X(Px(120)), frame1_.Y(Px(240)), Px(3135), Px(285)),
      frame2_(Px(120), Px(720), Px(3375), Px(615), "Data to send"),
      text2_(frame2_.X(Px(120)), frame2_.Y(Px(240)), Px(3135), Px(285)),
      command1_(Px(3600), Px(240), Px(855), Px(495), "Ping"),
      command2_(Px(3600), Px(840), Px(855), Px(375), "Quit"),
      label1_(Px(120), Px(1440), Px(3375), Px(1695), FL_ALIGN_TOP_LEFT) {
  window_.end();
  frame1_.Hold(text1_);
  frame2_.Hold(text2_);
  text1_.value("localhost");
  text2_.value("PING");
  label1_.Text("Ready...");
}

void PingWindow::Bind(PingForm& form) {
  callbacks_.On(command1_, [&form] { form.Command1Click(); });
  callbacks_.On(command2_, [&form] { form.Command2Click(); });
  // This replaces FLTK's default close action, so the window goes away only because Unload hides
  // it.
  callbacks_.On(window_, [&form] { form.Unload(); });
}

void PingWindow::Show() { ShowFixedDialog(window_); }

std::string PingWindow::Text1() { return Utf8ToAnsi(text1_.value()); }

std::string PingWindow::Text2() { return Utf8ToAnsi(text2_.value()); }

void PingWindow::Label1(const std::string& caption) { label1_.Text(caption); }

void PingWindow::Hide() { window_.hide(); }

void PingWindow::EndProgram() { window_.hide(); }

}  // namespace nwdemo
