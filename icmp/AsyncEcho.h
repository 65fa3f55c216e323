// One echo in flight without blocking, for the echo objects: opens an ICMP
// handle, sends through IcmpSendEchoAsync and hears its end on the shared
// notification window, then closes the handle and calls back with the
// reply read from its buffer. It listens to the window only while the echo
// runs, so an object that never uses it subscribes to nothing.
#pragma once

#include "icmp/EchoReply.h"
#include "norvane5/nwSubclass.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nw {

class AsyncEcho final : public nwSubclass, public std::enable_shared_from_this<AsyncEcho> {
 public:
  static std::shared_ptr<AsyncEcho> New();
  ~AsyncEcho() override;
  AsyncEcho(const AsyncEcho&) = delete;
  AsyncEcho& operator=(const AsyncEcho&) = delete;

  // Sends `data` to `address` (dotted IPv4 or IPv6) with the time-to-live (0: the
  // system's default); `done` runs from the message loop with the reply
  // (none after timeoutMs, or when the request could not be made). False,
  // with nothing sent and no call back, only when nothing could be heard
  // (no notification window) or an echo still runs.
  bool Start(const std::string& address, const std::string& data, uint8_t ttl, uint32_t timeoutMs,
             std::function<void(const EchoReply&)> done);
  // Ends the echo: no call back follows.
  void Stop();
  bool Running() const { return job_ != 0; }

  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) override;

 private:
  AsyncEcho() = default;

  int32_t hwnd_ = 0;    // the notification window, while an echo runs
  int32_t job_ = 0;     // the echo's job; 0: none runs
  int32_t failure_ = 0;  // why the handle could not be opened
  int32_t handle_ = -1;  // its ICMP handle
  bool inet6_ = false;   // its family: which reply record the buffer holds
  EchoReply::Buffer reply_{};
  std::function<void(const EchoReply&)> done_;
};

}  // namespace nw
