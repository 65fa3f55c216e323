// The contract between the message hook registry and its subscribers.
#pragma once

#include "norvane5/Export.h"

#include <cstdint>

// What a subscriber asks for besides its own handling of a message.
enum EMsgResponse : int32_t {
  emrConsume = 0,      // the window's previous procedure is not called on its account
  emrPostProcess = 1,  // the previous procedure runs after the subscribers; its result is returned
  emrPreprocess = 2,   // the previous procedure runs before the subscribers; its result is dropped
};

// Implemented by every subscriber. The registry only reads MsgResponse.
class NW_EXPORT nwSubclass {
 public:
  virtual ~nwSubclass() = default;

  virtual EMsgResponse MsgResponse() { return msgResponse_; }
  virtual void MsgResponse(EMsgResponse value) { msgResponse_ = value; }
  // The message's result.
  virtual int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) {
    (void)hwnd, (void)iMsg, (void)wParam, (void)lParam;
    return 0;
  }

 protected:
  nwSubclass() = default;
  nwSubclass(const nwSubclass&) = default;
  nwSubclass& operator=(const nwSubclass&) = default;

 private:
  EMsgResponse msgResponse_ = emrConsume;
};
