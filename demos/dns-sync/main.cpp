// nwDNS: looks a host name or an address up in one blocking call.
#include "DnsWindow.h"
#include "SyncDnsForm.h"
#include "Window.h"

#include "norvane5/FltkLoop.h"

#include <FL/Fl.H>

int main() {
  nwdemo::UseDemoLook();
  nw::fltk::Attach();
  nwdemo::DnsWindow window("DNS Example (nonasync) using NORVANE5.DLL", false);
  nwdemo::SyncDnsForm form(window);
  window.Bind({[&] { form.Command1Click(); }, [&] { form.Command2Click(); }, {},
               [&] { form.Unload(); }});
  window.Show();
  return Fl::run();
}
