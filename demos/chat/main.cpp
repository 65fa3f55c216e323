// nwSOCKS: a line-based chat client, straight to the chat server, through
// a SOCKS5 proxy, or with TLS.
#include "ChatForm.h"
#include "ChatWindow.h"
#include "Window.h"

#include "norvane5/FltkLoop.h"

#include <FL/Fl.H>

#include <cstdlib>

int main() {
  nwdemo::UseDemoLook();
  nw::fltk::Attach();
  nwdemo::ChatWindow window;
  // The CA of the chat server's TLS certificate, as ./run.sh makes it.
  nwdemo::ChatHosts hosts;
  if (const char* ca = std::getenv("NW_CHAT_CAFILE")) hosts.tlsCAFile = ca;
  nwdemo::ChatForm form(window, hosts);
  window.Bind(form);
  form.Load();
  window.Show();
  return Fl::run();
}
