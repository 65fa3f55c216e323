// A label that shows the library's text exactly: single bytes as
// Windows-1252, CR LF as a line break, no toolkit markup. The forms keep
// their sizes, so a line that is too wide for the label is drawn in a
// smaller size, down to three pixels less, and past that cut with an
// ellipsis; it is never clipped in the middle of a character, nor drawn
// under a widget that the label is told to keep clear of.
#pragma once

#include <FL/Fl_Box.H>

#include <string>
#include <vector>

namespace nwdemo {

class Label : public Fl_Box {
 public:
  Label(int x, int y, int w, int h, Fl_Align align);
  // Replaces the whole text. With `now`, the label is drawn before this
  // returns, for a caller about to block.
  void Text(const std::string& ansi, bool now = false);
  // The lines that lie beside `widget` (which overlaps the label) end
  // before its left edge.
  void KeepClearOf(const Fl_Widget& widget);

 protected:
  void draw() override;

 private:
  std::vector<std::string> lines_;  // UTF-8
  const Fl_Widget* clear_ = nullptr;
};

}  // namespace nwdemo
