// nwDNSA: looks a host name or an address up without blocking.
#include "AsyncDnsForm.h"
#include "DnsWindow.h"
#include "Window.h"

#include "norvane5/FltkLoop.h"

#include <FL/Fl.H>

int main() {
  nwdemo::UseDemoLook();
  nw::fltk::Attach();
  nwdemo::DnsWindow window("DNS Example (async) using NORVANE5.DLL", true);
  auto form = nwdemo::AsyncDnsForm::New(window);
  window.Bind({[&] { form->Command1Click(); }, [&] { form->Command2Click(); },
               [&] { form->Command3Click(); }, [&] { form->Unload(); }});
  form->Load();
  window.Show();
  return Fl::run();
}
