// Runs the library's messages inside Qt's event loop: a QSocketNotifier
// watches nw::MessageLoopFd() and calls nw::DispatchPending() whenever it
// is readable, so QCoreApplication::exec (and QEventLoop, processEvents)
// raise the library's events on the calling thread, and an idle program
// sleeps in Qt's wait.
#pragma once

#include "norvane5/Export.h"

class QObject;
class QSocketNotifier;

namespace nw::qt {

// Makes the notifier for the calling thread's message loop and returns it,
// a child of `parent` when one is given. Call it on the thread that runs
// Qt's loop and creates the library's objects, once that thread has its
// QCoreApplication (or QThread). Each call makes a notifier of its own.
NW_EXPORT QSocketNotifier* Attach(QObject* parent = nullptr);

// Stops and deletes a notifier that Attach returned (null does nothing).
// Deleting it with its parent does the same.
NW_EXPORT void Detach(QSocketNotifier* notifier);

}  // namespace nw::qt
