// nwICMPe: one ICMP echo to a host, and what came back.
#include "PingForm.h"
#include "PingWindow.h"
#include "Window.h"

#include "norvane5/FltkLoop.h"

#include <FL/Fl.H>

int main() {
  nwdemo::UseDemoLook();
  nw::fltk::Attach();
  nwdemo::PingWindow window;
  nwdemo::PingForm form(window);
  window.Bind(form);
  form.Load();
  window.Show();
  return Fl::run();
}
