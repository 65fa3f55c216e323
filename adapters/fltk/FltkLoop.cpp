#include "norvane5/FltkLoop.h"

#include "norvane5/MessageLoop.h"

#include <FL/Fl.H>

namespace nw::fltk {
namespace {

void DispatchMessages(int, void*) { nw::DispatchPending(); }

}  // namespace

void Attach() {
  // FLTK keeps one watch per descriptor and kind: a second add replaces
  // the first.
  if (const int fd = nw::MessageLoopFd(); fd >= 0) Fl::add_fd(fd, FL_READ, DispatchMessages);
}

void Detach() {
  if (const int fd = nw::MessageLoopFd(); fd >= 0) Fl::remove_fd(fd, FL_READ);
}

}  // namespace nw::fltk
