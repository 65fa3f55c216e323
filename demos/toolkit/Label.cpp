#include "Label.h"

#include "AnsiText.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

namespace nwdemo {
namespace {

constexpr int kPadding = 3;       // what FLTK leaves at a left-aligned label's side
constexpr int kSmallerBy = 3;     // the most a line is made smaller to fit
constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool Fits(const std::string& text, int width) { return fl_width(text.c_str()) <= width; }

// `line` cut at a character boundary, with an ellipsis, to fit `width`.
std::string Shortened(const std::string& line, int width) {
  std::string cut = line;
  while (!cut.empty() && !Fits(cut + kEllipsis, width)) {
    cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
  }
  return cut + kEllipsis;
}

}  // namespace

Label::Label(int x, int y, int w, int h, Fl_Align align) : Fl_Box(x, y, w, h) {
  box(FL_NO_BOX);
  this->align(align | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
}

void Label::Text(const std::string& ansi, bool now) {
  lines_.clear();
  const std::string shown = AnsiToDisplay(ansi);
  for (size_t start = 0;;) {
    const size_t end = shown.find('\n', start);
    lines_.push_back(shown.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  redraw_label();  // the ground behind it too
  if (now) Fl::flush();
}

void Label::KeepClearOf(const Fl_Widget& widget) { clear_ = &widget; }

void Label::draw() {
  draw_box();
  const int left = x() + kPadding;
  fl_font(labelfont(), labelsize());
  const int lineHeight = fl_height();
  // Every line keeps the full size's spacing and base line, a smaller one too.
  const int baseLine = lineHeight - fl_descent();
  fl_push_clip(x(), y(), w(), h());
  fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
  int top = y();
  for (const std::string& line : lines_) {
    // As FLTK's own labels, 3 pixels from the left and the right side, and
    // 3 more on the right: a line that fits never touches where a clipped
    // one is cut.
    int width = w() - 3 * kPadding;
    if (clear_ != nullptr && top < clear_->y() + clear_->h() && top + lineHeight > clear_->y() &&
        clear_->x() > left)
      width = clear_->x() - 2 * kPadding - left;
    int size = labelsize();
    fl_font(labelfont(), size);
    while (!Fits(line, width) && size > labelsize() - kSmallerBy) fl_font(labelfont(), --size);
    const std::string drawn = Fits(line, width) ? line : Shortened(line, width);
    fl_draw(drawn.c_str(), left, top + baseLine);
    top += lineHeight;
  }
  fl_pop_clip();
}

}  // namespace nwdemo
