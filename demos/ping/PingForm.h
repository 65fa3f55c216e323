// The ping tool's window, fICMP: a host box, a data box, "Ping" and
// "Quit", and a label that shows the outcome of one echo. The form owns
// one nwICMPEcho and handles its two events.
#pragma once

#include "norvane5/Event.h"

#include <cstdint>
#include <memory>
#include <string>

class nwICMPEcho;

namespace nwdemo {

class PingView {
 public:
  virtual ~PingView() = default;
  virtual std::string Text1() = 0;
  virtual std::string Text2() = 0;
  // Replaces the whole text.
  virtual void Label1(const std::string& caption) = 0;
  virtual void Hide() = 0;
  // Ends the program at once (once the handler has returned).
  virtual void EndProgram() = 0;
};

class PingForm {
 public:
  explicit PingForm(PingView& view) : view_(view) {}

  // Makes the echo object.
  void Load();
  // "Ping": the echo leaves without blocking (a name is looked up first)
  // and "Pinging <host>..." shows until its answer does.
  void Command1Click();
  // "Quit": the same as closing the window.
  void Command2Click();
  void Unload();

 private:
  void EchoComplete();
  void EchoError(int32_t code, const std::string& text);

  PingView& view_;
  std::shared_ptr<nwICMPEcho> echo_;
  uint64_t shown_ = 0;  // outcomes shown so far
  nw::Subscription complete_, error_;
};

}  // namespace nwdemo
