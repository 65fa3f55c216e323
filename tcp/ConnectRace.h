// The connect of a name with addresses of both kinds (RFC 8305, Happy
// Eyeballs): one attempt per address, in the order given (the look-up
// lists IPv6 first, the kinds alternating), the next one kNextAttempt
// after the last if none has connected by then, or at once when every
// attempt under way has failed. The first to connect wins and the others
// are closed without a word; when all have failed the race is lost with
// the last one's error.
//
// The attempts are sockets of the race alone, made, watched and closed
// here, on a hidden window of the race's own (its connect notices and the
// timer of the next attempt), so nothing else hears of them. The winner's
// socket is handed over, no longer watched, for the object to take.
#pragma once

#include "core/SocketAddress.h"
#include "platform/win.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace nw {

class ConnectRace {
 public:
  static constexpr std::chrono::milliseconds kNextAttempt{250};

  // won(socket, its family) and lost(the last attempt's error) are each the
  // last thing the race does: the race may be gone when they return.
  struct Ends {
    std::function<void(int32_t socket, int family)> won;
    std::function<void(int32_t error)> lost;
  };

  explicit ConnectRace(Ends ends);
  ~ConnectRace();
  ConnectRace(const ConnectRace&) = delete;
  ConnectRace& operator=(const ConnectRace&) = delete;

  // Starts the first attempt (a race still running is cancelled first);
  // localPort, when not 0, is asked for by each attempt, as a single
  // connect does. Without its window the race is lost at once (10055).
  void Start(std::vector<SocketAddress> targets, int32_t localPort);
  // Closes every attempt; true when a race was running.
  bool Cancel();
  bool Running() const { return running_; }

 private:
  static win::LRESULT Proc(win::HWND hwnd, int32_t msg, win::WPARAM wParam, win::LPARAM lParam);
  void Notice(int32_t msg, int32_t wParam, int32_t lParam);
  // Starts attempts until one is under way or none is left; the race is
  // lost when nothing is under way then.
  void Launch();
  void Failed(int32_t socket, int32_t error);
  void StopTimer();

  struct Attempt {
    int32_t socket;
    int family;
  };
  Ends ends_;
  std::vector<SocketAddress> targets_;
  std::size_t next_ = 0;
  std::vector<Attempt> attempts_;
  int32_t localPort_ = 0;
  int32_t lastError_ = 0;
  win::HWND window_ = 0;
  int32_t timer_ = 0;
  bool running_ = false;
};

}  // namespace nw
