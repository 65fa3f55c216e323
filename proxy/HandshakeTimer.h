// The proxy objects' hand-shake time-out: counts the shared one-second tick
// while a hand-shake runs and calls back once it has run for the set number
// of ticks, as nwTCP counts its ConnectionTimeOut. It listens to the tick
// only while it runs, so an object without a time-out costs the tick
// nothing and the tick's subscribers are those they would be without it.
#pragma once

#include "norvane5/nwSubclass.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace nw::proxy {

class HandshakeTimer final : public nwSubclass, public std::enable_shared_from_this<HandshakeTimer> {
 public:
  static std::shared_ptr<HandshakeTimer> New();
  ~HandshakeTimer() override;
  HandshakeTimer(const HandshakeTimer&) = delete;
  HandshakeTimer& operator=(const HandshakeTimer&) = delete;

  // Counts anew; `expired` runs at the tick that completes `seconds`. No
  // time-out (0 or less) stops the count instead.
  void Start(int32_t seconds, std::function<void()> expired);
  void Stop();
  bool Running() const { return hwnd_ != 0; }

  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) override;

 private:
  HandshakeTimer() = default;

  int32_t hwnd_ = 0;  // the window whose tick is counted while running
  int32_t seconds_ = 0;
  int32_t ticks_ = 0;
  std::function<void()> expired_;
};

}  // namespace nw::proxy
