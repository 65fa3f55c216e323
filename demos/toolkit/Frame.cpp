/*
 * Draws a captioned border, then the held controls; when only children need redrawing, the border
 * is skipped.
 */
#include "Frame.h"

#include <FL/fl_draw.H>

namespace nwdemo {

Frame::Frame(int x, int y, int w, int h, const char* caption) : Fl_Group(x, y, w, h) {
  copy_label(caption);
  box(FL_NO_BOX);
  align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
  // The base constructor made this the current group; ending it hands later widgets to the parent.
  end();
}

void Frame::draw() {
  if (damage() & ~FL_DAMAGE_CHILD) {
    fl_font(labelfont(), labelsize());
    const int top = y() + fl_height() / 2;
    fl_draw_box(FL_FLAT_BOX, x(), y(), w(), h(), color());
    fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
    int textW = 0, textH = 0;
    fl_measure(label(), textW, textH, 0);
    fl_color(color());
    // Blanks the border behind the caption, 2 pixels beyond the text each side.
    fl_rectf(x() + 6, y(), textW + 4, fl_height());
    fl_color(labelcolor());
    fl_draw(label(), x() + 8, y() + fl_height() - fl_descent());
  }
  draw_children();
}

}  // namespace nwdemo
