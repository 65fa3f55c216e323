// Runs the library's messages inside a GLib main loop: the source watches
// nw::MessageLoopFd() and calls nw::DispatchPending() whenever it is
// readable, so events are raised from the GLib loop on its own thread and
// an idle program sleeps in GLib's poll.
#pragma once

#include "norvane5/Export.h"

#include <glib.h>

namespace nw::glib {

// Attaches a new source to `context` (the default context when null) for the
// calling thread's message loop and returns its id, for g_source_remove or
// Detach. Attach it on the thread that creates the library's objects.
NW_EXPORT guint Attach(GMainContext* context = nullptr);

// Removes a source that Attach returned, from the context it was attached to.
NW_EXPORT void Detach(guint id, GMainContext* context = nullptr);

}  // namespace nw::glib
