// A frame: an engraved border with its caption set into the top edge,
// holding controls placed relative to its own corner.
#pragma once

#include <FL/Fl_Group.H>

namespace nwdemo {

class Frame : public Fl_Group {
 public:
  // Position and size in window pixels; the caption is copied. Unlike a
  // plain group it does not take the widgets made after it: it holds
  // those given to Hold.
  Frame(int x, int y, int w, int h, const char* caption);
  void Hold(Fl_Widget& widget) { add(widget); }

  // Window x and y of a point given relative to the frame.
  int X(int dx) const { return x() + dx; }
  int Y(int dy) const { return y() + dy; }

 protected:
  void draw() override;
};

}  // namespace nwdemo
