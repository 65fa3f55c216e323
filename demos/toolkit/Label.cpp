#include "Label.h"

#include "AnsiText.h"

#include <FL/Fl.H>

namespace nwdemo {

Label::Label(int x, int y, int w, int h, Fl_Align align) : Fl_Box(x, y, w, h) {
  box(FL_NO_BOX);
  this->align(align | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
}

void Label::Text(const std::string& ansi, bool now) {
  // "@" starts a symbol in an FLTK label unless doubled.
  std::string shown;
  for (char c : AnsiToDisplay(ansi)) {
    if (c == '@') shown += '@';
    shown += c;
  }
  copy_label(shown.c_str());  // repaints the ground behind it too
  if (now) Fl::flush();
}

}  // namespace nwdemo
