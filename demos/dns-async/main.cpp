// nwDNSA: looks a host name or an address up without blocking.
//   nwDNSA [--6|--any]
// --6 looks names up for their IPv6 addresses, --any for both kinds (IPv6
// first); without either, IPv4 alone. An IPv6 address is looked up in any
// case.
#include "AsyncDnsForm.h"
#include "DnsWindow.h"
#include "Window.h"

#include "norvane5/FltkLoop.h"

#include <FL/Fl.H>

#include <string>

int main(int argc, char** argv) {
  int32_t namesFamily = nwAFInet;
  if (argc > 1 && std::string(argv[1]) == "--6") namesFamily = nwAFInet6;
  if (argc > 1 && std::string(argv[1]) == "--any") namesFamily = nwAFUnspec;
  nwdemo::UseDemoLook();
  nw::fltk::Attach();
  nwdemo::DnsWindow window("DNS Example (async) using NORVANE5.DLL", true);
  auto form = nwdemo::AsyncDnsForm::New(window, namesFamily);
  window.Bind({[&] { form->Command1Click(); }, [&] { form->Command2Click(); },
               [&] { form->Command3Click(); }, [&] { form->Unload(); }});
  form->Load();
  window.Show();
  return Fl::run();
}
