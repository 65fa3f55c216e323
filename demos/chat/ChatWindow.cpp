#include "ChatWindow.h"

#include "AnsiText.h"
#include "Twips.h"
#include "Window.h"

#include <FL/Fl.H>

namespace nwdemo {
namespace {

constexpr int MenuHeight = 20;
// Text1 keeps the height it was laid out with; only its place and width
// follow the window (FLTK would scale it with the window first).
constexpr int Text1Height = Px(225);
constexpr Fl_Font ChatFont = FL_COURIER;  // fixed pitch: "mono" to the font library
constexpr Fl_Fontsize ChatFontSize = 12;  // 9 points

}  // namespace

void ChatWindow::Form::resize(int x, int y, int w, int h) {
  Fl_Window::resize(x, y, w, h);
  if (onResize) onResize();
}

void ChatWindow::ClientArea::draw() {
  if (under->damage() != 0) over->clear_damage(FL_DAMAGE_ALL);
  Fl_Group::draw();
}

int ChatWindow::InputLine::handle(int event) {
  if (event == FL_KEYBOARD && onKeyPress) {
    const int key = Fl::event_key();
    int16_t KeyAscii = 0;
    if (key == FL_Enter || key == FL_KP_Enter) {
      KeyAscii = 13;
    } else if (const std::string typed = Utf8ToAnsi(Fl::event_text()); typed.size() == 1) {
      KeyAscii = static_cast<unsigned char>(typed[0]);
    }
    if (KeyAscii != 0) {
      onKeyPress(KeyAscii);
      if (KeyAscii == 0) return 1;  // swallowed
    }
  }
  return Fl_Input::handle(event);
}

ChatWindow::ChatWindow()
    : window_(Px(7935), Px(5415), "Norvane SOCKS5"),
      menu_(0, 0, Px(7935), MenuHeight),
      client_(0, MenuHeight, Px(7935), Px(5415) - MenuHeight),
      // Where the design put them; Resize lays them out at once.
      tS_(Px(120), MenuHeight + Px(120), Px(3015), Px(2175)),
      text1_(Px(360), MenuHeight + Px(1920), Px(2775), Text1Height) {
  client_.end();
  window_.end();
  window_.resizable(client_);
  client_.under = &tS_;
  client_.over = &text1_;

  tS_.buffer(&buffer_);
  tS_.box(FL_FLAT_BOX);
  tS_.color(FL_WHITE);
  tS_.textfont(ChatFont);
  tS_.textsize(ChatFontSize);
  // The input line covers the bottom edge, where a horizontal scroll bar
  // would be: long lines wrap at the window's edge instead.
  tS_.wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
  text1_.box(FL_FLAT_BOX);
  text1_.color(FL_BACKGROUND_COLOR);  // the button face
  text1_.textfont(ChatFont);
  text1_.textsize(ChatFontSize);

  window_.onResize = [this] { Resize(); };
  Resize();
}

ChatWindow::~ChatWindow() { tS_.buffer(nullptr); }

void ChatWindow::Bind(ChatForm& form) {
  callbacks_.OnMenu(menu_, "&File/Connect", [&form] { form.mnuConnectClick(); });
  callbacks_.OnMenu(menu_, "&File/Connect with SOCKS5", [&form] { form.mnuSOCKSClick(); });
  callbacks_.OnMenu(menu_, "&File/Connect with TLS", [&form] { form.mnuTLSClick(); });
  menu_.add("&File/Disconnect", 0, nullptr, nullptr, FL_MENU_DIVIDER);  // no action
  menu_.add("&File/Exit");                                              // no action
  text1_.onKeyPress = [&form](int16_t& KeyAscii) { form.Text1KeyPress(KeyAscii); };
  callbacks_.On(window_, [this, &form] {
    // FLTK closes a window on Escape; here that key is for typing, and only
    // the window's close button ends the session.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    form.Unload();
    window_.hide();
  });
}

void ChatWindow::Show() {
  ShowMaximized(window_);
  text1_.take_focus();
}

// The output box fills the client area; the input line lies over its
// bottom, the full width.
void ChatWindow::Resize() {
  const int width = window_.w();
  const int height = window_.h() - MenuHeight;
  if (width <= 0 || height <= 0) return;
  menu_.resize(0, 0, width, MenuHeight);
  client_.resize(0, MenuHeight, width, height);
  tS_.resize(0, MenuHeight, width, height);
  text1_.resize(0, MenuHeight + tS_.h() - Text1Height, width, Text1Height);
}

void ChatWindow::AppendToOutput(const std::string& text) {
  buffer_.append(AnsiToDisplay(text).c_str());
  tS_.insert_position(buffer_.length());
  tS_.show_insert_position();
}

std::string ChatWindow::Text1() { return Utf8ToAnsi(text1_.value()); }

void ChatWindow::Text1(const std::string& text) { text1_.value(AnsiToUtf8(text).c_str()); }

}  // namespace nwdemo
