// A connect that fails, reported inside a GLib loop through the installed
// adapter: the program ends only if the event is delivered there.
#include <norvane5/GlibLoop.h>
#include <norvane5/norvane5.h>

#include <cstdio>

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  nw::glib::Attach();
  auto tcp = nwTCP::New();
  auto failed = tcp->Error.Connect([&](int32_t& number, std::string& text) {
    std::printf("error %d: %s\n", number, text.c_str());
    g_main_loop_quit(loop);
  });
  tcp->wsConnect("127.0.0.1", "0");  // nothing can listen on port 0
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
