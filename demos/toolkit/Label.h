// A label that shows the library's text exactly: single bytes as
// Windows-1252, CR LF as a line break, no toolkit markup.
#pragma once

#include <FL/Fl_Box.H>

#include <string>

namespace nwdemo {

class Label : public Fl_Box {
 public:
  Label(int x, int y, int w, int h, Fl_Align align);
  // Replaces the whole text. With `now`, the label is drawn before this
  // returns, for a caller about to block.
  void Text(const std::string& ansi, bool now = false);
};

}  // namespace nwdemo
