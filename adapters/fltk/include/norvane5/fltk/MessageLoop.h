// Runs the library inside FLTK's event loop. While a JoinedMessageLoop
// lives, Fl::run, Fl::wait and Fl::check also deliver the library's
// messages on the calling thread: FLTK watches nw::MessageLoopFd() and
// calls nw::DispatchPending() whenever it is readable, so an idle program
// sleeps in the kernel for both.
//
// Make one on the thread that runs FLTK's loop and uses the library,
// before the first library object, and keep it until FLTK's loop has
// ended. The library's own blocking calls (nw::DoEvents inside a method)
// keep working as before.
#pragma once

#include "norvane5/Export.h"

namespace nw {

class NW_EXPORT JoinedMessageLoop {
 public:
  JoinedMessageLoop();
  ~JoinedMessageLoop();
  JoinedMessageLoop(const JoinedMessageLoop&) = delete;
  JoinedMessageLoop& operator=(const JoinedMessageLoop&) = delete;

 private:
  int fd_;  // the descriptor FLTK watches, -1 when the library has none
};

}  // namespace nw
