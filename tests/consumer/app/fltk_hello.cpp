// A connect that fails, reported inside FLTK's loop through the installed
// adapter (no window, so no display): the program ends only if the event
// is delivered there.
#include <norvane5/FltkLoop.h>
#include <norvane5/norvane5.h>

#include <FL/Fl.H>

#include <cstdio>

int main() {
  nw::fltk::Attach();
  bool done = false;
  auto tcp = nwTCP::New();
  auto failed = tcp->Error.Connect([&](int32_t& number, std::string& text) {
    std::printf("error %d: %s\n", number, text.c_str());
    done = true;
  });
  tcp->wsConnect("127.0.0.1", "0");  // nothing can listen on port 0
  while (!done) Fl::wait(10.0);
  nw::fltk::Detach();
  return 0;
}
