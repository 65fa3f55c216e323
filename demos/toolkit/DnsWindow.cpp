/*
 * Lays out the look-up form in pixels converted from twips, so 4830 becomes 322. Bind routes the
 * buttons and the window's own callback to the caller's handlers, while the DnsView overrides read
 * the host text and show progress.
 */
#include "DnsWindow.h"

#include "AnsiText.h"
#include "Twips.h"
#include "Window.h"

namespace nwdemo {

DnsWindow::DnsWindow(const char* caption, bool withCancel)
    : window_(Px(4830), Px(1335), caption),
      frame1_(Px(120), Px(120), Px(4575), Px(765), "IP Address/HostName"),
      text1_(frame1_.X(Px(120)), frame1_.Y(Px(240)), Px(4335), Px(215)),
      label1_(frame1_.X(Px(75)), frame1_.Y(Px(480)), Px(4425), Px(240), FL_ALIGN_CENTER),
      command1_(Px(120), Px(960), Px(855), Px(315), "DNS!"),
      command3_(withCancel ? std::make_unique<Fl_Button>(Px(960), Px(960), Px(1095), Px(315),
                                                         "Cancel DNS")
                           : nullptr),
      command2_(Px(3840), Px(960), Px(855), Px(315), "Close") {
  // Until this call, new widgets join the window; Hold then moves the text box and label into the
  // frame, which draws them after its own background.
  window_.end();
  frame1_.Hold(text1_);
  frame1_.Hold(label1_);
  text1_.box(FL_FLAT_BOX);
  text1_.value("localhost");
  label1_.Text("Ready...");
}

void DnsWindow::Bind(Handlers handlers) {
  callbacks_.On(command1_, std::move(handlers.dns));
  callbacks_.On(command2_, std::move(handlers.close));
  // Without the cancel button its handler is simply dropped.
  if (command3_) callbacks_.On(*command3_, std::move(handlers.cancel));
  callbacks_.On(window_, std::move(handlers.unload));
}

void DnsWindow::Show() { ShowFixedDialog(window_); }

std::string DnsWindow::Text1() { return Utf8ToAnsi(text1_.value()); }

void DnsWindow::Label1(const std::string& caption) { label1_.Text(caption, true); }

void DnsWindow::Hide() { window_.hide(); }

void DnsWindow::EndProgram() { window_.hide(); }

}  // namespace nwdemo
