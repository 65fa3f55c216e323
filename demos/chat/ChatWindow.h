// gStart in FLTK: opens maximized, restored 7935 x 5415 twips centred on
// the screen; a fixed-pitch font; the File menu over an output box that
// fills the window, and the input line laid over its bottom.
#pragma once

#include "ChatForm.h"
#include "Callbacks.h"

#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

#include <functional>

namespace nwdemo {

class ChatWindow : public ChatView {
 public:
  ChatWindow();
  ~ChatWindow() override;
  void Bind(ChatForm& form);
  void Show();

  void AppendToOutput(const std::string& text) override;
  std::string Text1() override;
  void Text1(const std::string& text) override;

 private:
  // The window that lays its controls out again whenever its size changes.
  class Form : public Fl_Window {
   public:
    using Fl_Window::Fl_Window;
    std::function<void()> onResize;
    void resize(int x, int y, int w, int h) override;
  };
  // The input line over the output box: drawn again whenever the box is.
  class ClientArea : public Fl_Group {
   public:
    using Fl_Group::Fl_Group;
    Fl_Widget* under = nullptr;
    Fl_Widget* over = nullptr;

   protected:
    void draw() override;
  };
  // Hands each typed character to the form's KeyPress first.
  class InputLine : public Fl_Input {
   public:
    using Fl_Input::Fl_Input;
    std::function<void(int16_t&)> onKeyPress;
    int handle(int event) override;
  };

  void Resize();

  Form window_;
  Fl_Menu_Bar menu_;
  ClientArea client_;
  Fl_Text_Buffer buffer_;
  Fl_Text_Display tS_;
  InputLine text1_;
  Callbacks callbacks_;
};

}  // namespace nwdemo
