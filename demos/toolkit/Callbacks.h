// FLTK calls back through a function pointer and a data pointer; this lets
// a view hand it any callable instead.
#pragma once

#include <FL/Fl_Menu_.H>
#include <FL/Fl_Widget.H>

#include <functional>
#include <memory>
#include <vector>

namespace nwdemo {

// Owns the callables that the widgets call.
class Callbacks {
 public:
  void On(Fl_Widget& widget, std::function<void()> action) {
    widget.callback(&Run, Keep(std::move(action)));
  }
  // A menu item at `path` ("&File/Connect") that runs `action`.
  void OnMenu(Fl_Menu_& menu, const char* path, std::function<void()> action) {
    menu.add(path, 0, &Run, Keep(std::move(action)));
  }

 private:
  void* Keep(std::function<void()> action) {
    actions_.push_back(std::make_unique<std::function<void()>>(std::move(action)));
    return actions_.back().get();
  }
  static void Run(Fl_Widget*, void* action) { (*static_cast<std::function<void()>*>(action))(); }

  std::vector<std::unique_ptr<std::function<void()>>> actions_;
};

}  // namespace nwdemo
