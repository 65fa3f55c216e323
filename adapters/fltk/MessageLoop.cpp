/*
 * Holds an FLTK read watch on the message descriptor for an object's lifetime.
 */
#include "norvane5/fltk/MessageLoop.h"

#include "norvane5/MessageLoop.h"

#include <FL/Fl.H>

namespace nw {
namespace {

void Dispatch(int, void*) { DispatchPending(); }

}  // namespace

JoinedMessageLoop::JoinedMessageLoop() : fd_(MessageLoopFd()) {
  if (fd_ >= 0) Fl::add_fd(fd_, FL_READ, &Dispatch);
}

JoinedMessageLoop::~JoinedMessageLoop() {
  // Removes the descriptor stored at construction, without asking MessageLoopFd again.
  if (fd_ >= 0) Fl::remove_fd(fd_, FL_READ);
}

}  // namespace nw
