// nwSOCKS: a line-based chat client, straight to the chat server or
// through a SOCKS5 proxy.
#include "ChatForm.h"
#include "ChatWindow.h"
#include "Window.h"

#include "norvane5/FltkLoop.h"

#include <FL/Fl.H>

int main() {
  nwdemo::UseDemoLook();
  nw::fltk::Attach();
  nwdemo::ChatWindow window;
  nwdemo::ChatForm form(window);
  window.Bind(form);
  form.Load();
  window.Show();
  return Fl::run();
}
