// Runs the library's messages inside FLTK's event loop: FLTK watches
// nw::MessageLoopFd() and calls nw::DispatchPending() whenever it is
// readable, so Fl::run, Fl::wait and Fl::check raise the library's events
// on the calling thread, and an idle program sleeps in FLTK's wait.
#pragma once

#include "norvane5/Export.h"

namespace nw::fltk {

// Call on the thread that runs FLTK's loop and creates the library's
// objects, before FLTK's loop runs. Attaching again changes nothing.
NW_EXPORT void Attach();

// FLTK stops watching the library's messages.
NW_EXPORT void Detach();

}  // namespace nw::fltk
