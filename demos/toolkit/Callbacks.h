// FLTK calls back through a function pointer and a data pointer; this lets
// a view hand it any callable instead.
#pragma once

#include <FL/Fl_Widget.H>

#include <functional>
#include <memory>
#include <vector>

namespace nwdemo {

// Owns the callables; outlives the widgets that call them.
class Callbacks {
 public:
  void On(Fl_Widget& widget, std::function<void()> action) {
    actions_.push_back(std::make_unique<std::function<void()>>(std::move(action)));
    widget.callback(&Run, actions_.back().get());
  }

 private:
  static void Run(Fl_Widget*, void* action) { (*static_cast<std::function<void()>*>(action))(); }

  std::vector<std::unique_ptr<std::function<void()>>> actions_;
};

}  // namespace nwdemo
