/*
 * Races non-blocking connects to a list of addresses, driven by messages to a hidden window. Start
 * makes the window on first use, and Launch opens sockets from targets_ until one connect is under
 * way, arming a timer while addresses remain. Connect notices and timer ticks come back through
 * Proc to Notice, which hands over a winner, passes an error to Failed or launches the next
 * attempt. attempts_ owns the open sockets, and running_ is false before either end is called,
 * since the callback may destroy the race.
 */
#include "tcp/ConnectRace.h"

#include <algorithm>
#include <utility>

namespace nw {

namespace {

// The attempts' connect notices on the race's window.
constexpr int32_t kAttemptMessage = 17476;
constexpr const char* kRaceProp = "nwConnectRace";

}  // namespace

ConnectRace::ConnectRace(Ends ends) : ends_(std::move(ends)) {}

ConnectRace::~ConnectRace() {
  Cancel();
  if (window_ != 0) {
    // The property goes first, so messages sent while the window is being destroyed find no race
    // and Proc drops them.
    win::RemovePropA(window_, kRaceProp);
    win::DestroyWindow(window_);
  }
}

win::LRESULT ConnectRace::Proc(win::HWND hwnd, int32_t msg, win::WPARAM wParam, win::LPARAM lParam) {
  if (auto* race = reinterpret_cast<ConnectRace*>(win::GetPropA(hwnd, kRaceProp))) race->Notice(msg, wParam, lParam);
  return 0;
}

void ConnectRace::Start(std::vector<SocketAddress> targets, int32_t localPort) {
  Cancel();
  if (window_ == 0) {
    window_ = win::CreateWindowExA(0, "Button", " ", win::WS_CHILD, 0, 0, 0, 0, win::GetDesktopWindow(), 0,
                                   win::LibraryInstance(), nullptr);
    // Proc is static, so the property is its way from the window back to this object. If either
    // call fails the window could not deliver notices, so it is destroyed and the race is lost.
    if (window_ != 0 && (win::SetWindowLongA(window_, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&Proc)) == 0 ||
                         !win::SetPropA(window_, kRaceProp, reinterpret_cast<win::LONG_PTR>(this)))) {
      win::DestroyWindow(window_);
      window_ = 0;
    }
    if (window_ == 0) {
      ends_.lost(win::WSAENOBUFS);
      return;
    }
  }
  targets_ = std::move(targets);
  next_ = 0;
  localPort_ = localPort;
  lastError_ = 0;
  running_ = true;
  Launch();
}

bool ConnectRace::Cancel() {
  StopTimer();
  for (const Attempt& a : attempts_) win::closesocket(a.socket);
  attempts_.clear();
  return std::exchange(running_, false);
}

void ConnectRace::StopTimer() {
  if (timer_ != 0) win::KillTimer(window_, timer_);
  timer_ = 0;
}

void ConnectRace::Launch() {
  StopTimer();
  while (next_ < targets_.size()) {
    const SocketAddress& target = targets_[next_++];
    const int family = target.Family();
    const int32_t s = win::socket(family, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
    if (s == win::INVALID_SOCKET) {
      lastError_ = win::WSAGetLastError();
      continue;
    }
    if (win::WSAAsyncSelect(s, window_, kAttemptMessage, win::FD_CONNECT) != 0) {
      lastError_ = win::WSAGetLastError();
      win::closesocket(s);
      continue;
    }
    if (localPort_ != 0) {
      // As for a single connect, a port that cannot be had is not reported.
      SocketAddress local = AnyAddress(family, localPort_);
      win::bind(s, local.Get(), local.Length());
    }
    if (win::connect(s, target.Get(), target.Length()) != 0 && win::WSAGetLastError() != win::WSAEWOULDBLOCK) {
      lastError_ = win::WSAGetLastError();
      win::closesocket(s);
      continue;
    }
    attempts_.push_back({s, family});
    if (next_ < targets_.size())
      timer_ = win::SetTimer(window_, 0, static_cast<uint32_t>(kNextAttempt.count()), nullptr);
    return;
  }
  // With the addresses used up, attempts still connecting decide the outcome through Notice.
  if (!attempts_.empty()) return;
  running_ = false;
  // An empty target list leaves lastError_ at 0, hence the fallback code.
  ends_.lost(lastError_ != 0 ? lastError_ : win::WSAEHOSTUNREACH);
}

void ConnectRace::Notice(int32_t msg, int32_t wParam, int32_t lParam) {
  if (!running_) return;
  if (msg == win::WM_TIMER) {
    if (wParam == timer_) Launch();
    return;
  }
  if (msg != kAttemptMessage) return;
  // A notice queued before its socket was closed matches no attempt and is ignored.
  const auto it =
      std::find_if(attempts_.begin(), attempts_.end(), [&](const Attempt& a) { return a.socket == wParam; });
  if (it == attempts_.end() || (lParam & 0xFFFF) != win::FD_CONNECT) return;
  // The upper half of lParam is the error, the lower half the event: 0x274D0010 is FD_CONNECT
  // (0x10) with 10061, connection refused.
  const int32_t error = static_cast<int32_t>(static_cast<uint32_t>(lParam) >> 16);
  if (error != 0) {
    Failed(wParam, error);
    return;
  }
  const Attempt winner = *it;
  attempts_.erase(it);
  // The winner has already left attempts_, so this closes the losers and not the socket about to
  // be handed over.
  Cancel();
  // The object asks for its own notices of the connection.
  win::WSAAsyncSelect(winner.socket, window_, 0, 0);
  ends_.won(winner.socket, winner.family);
}

void ConnectRace::Failed(int32_t socket, int32_t error) {
  lastError_ = error;
  win::closesocket(socket);
  std::erase_if(attempts_, [&](const Attempt& a) { return a.socket == socket; });
  // Nothing under way: the next one need not wait.
  if (attempts_.empty()) Launch();
}

}  // namespace nw
