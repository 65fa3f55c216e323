// nwInfo: what the library knows about its socket layer and this machine.
#include "InfoForm.h"
#include "InfoWindow.h"
#include "Window.h"

#include "norvane5/FltkLoop.h"

#include <FL/Fl.H>

int main() {
  nwdemo::UseDemoLook();
  nw::fltk::Attach();
  nwdemo::InfoWindow window;
  nwdemo::InfoForm form(window);
  window.Bind(form);
  form.Load();
  window.Show();
  return Fl::run();
}
