#include "Window.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <X11/Xatom.h>

namespace nwdemo {
namespace {

Atom AtomOf(const char* name) { return XInternAtom(fl_display, name, False); }

// A window manager that keeps to the Extended Window Manager Hints says so
// on the root window.
bool HaveWindowManager() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen),
                                     AtomOf("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                                     XA_WINDOW, &type, &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return got == Success && type == XA_WINDOW && count == 1;
}

// The Motif hints that most window managers read for the buttons and
// functions a window offers: move and close only, a title and a border.
void OfferMoveAndCloseOnly(Fl_Window& window) {
  enum : long { Functions = 1, Decorations = 2 };
  enum : long { FuncMove = 4, FuncClose = 32 };
  enum : long { DecorBorder = 2, DecorTitle = 8, DecorMenu = 16 };
  long hints[5] = {Functions | Decorations, FuncMove | FuncClose,
                   DecorBorder | DecorTitle | DecorMenu, 0, 0};
  const Atom atom = AtomOf("_MOTIF_WM_HINTS");
  XChangeProperty(fl_display, fl_xid(&window), atom, atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

void AskToMaximize(Fl_Window& window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = fl_xid(&window);
  event.xclient.message_type = AtomOf("_NET_WM_STATE");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(AtomOf("_NET_WM_STATE_MAXIMIZED_HORZ"));
  event.xclient.data.l[2] = static_cast<long>(AtomOf("_NET_WM_STATE_MAXIMIZED_VERT"));
  event.xclient.data.l[3] = 1;  // asked by an application
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

void Centre(Fl_Window& window) {
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_work_area(x, y, w, h);
  window.position(x + (w - window.w()) / 2, y + (h - window.h()) / 2);
}

void ShowFixedDialog(Fl_Window& window) {
  window.size_range(window.w(), window.h(), window.w(), window.h());
  Centre(window);
  window.show();
  OfferMoveAndCloseOnly(window);
}

void ShowMaximized(Fl_Window& window) {
  Centre(window);
  window.show();
  if (HaveWindowManager()) {
    AskToMaximize(window);
  } else {
    int x = 0, y = 0, w = 0, h = 0;
    Fl::screen_work_area(x, y, w, h);
    window.resize(x, y, w, h);
  }
  XFlush(fl_display);
}

void UseDemoLook() {
  // The forms were laid out for an 8-point sans-serif: 11 pixels.
  FL_NORMAL_SIZE = 11;
}

}  // namespace nwdemo
