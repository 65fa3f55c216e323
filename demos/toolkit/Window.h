// How the demo windows open: fixed dialogs centred on the screen, or a
// main window that opens maximized.
#pragma once

class Fl_Window;

namespace nwdemo {

// Centred in the screen's work area, at its own size.
void Centre(Fl_Window& window);

// Shows the window as a dialog of fixed size with no minimise or
// maximise button (the window manager's hints say so; without a window
// manager they change nothing).
void ShowFixedDialog(Fl_Window& window);

// Shows the window centred at its own size (what it returns to when
// restored), then maximized: the window manager is asked for it, and
// without one the window takes the whole work area itself.
void ShowMaximized(Fl_Window& window);

// The text size the demo windows are drawn with; call before making them.
void UseDemoLook();

}  // namespace nwdemo
