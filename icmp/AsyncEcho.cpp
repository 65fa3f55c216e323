#include "icmp/AsyncEcho.h"

#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "icmp/EchoTarget.h"
#include "platform/icmp.h"
#include "platform/win.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace nw {

std::shared_ptr<AsyncEcho> AsyncEcho::New() { return std::shared_ptr<AsyncEcho>(new AsyncEcho()); }

AsyncEcho::~AsyncEcho() { Stop(); }

bool AsyncEcho::Start(const std::string& address, const std::string& data, uint8_t ttl, uint32_t timeoutMs,
                      std::function<void(const EchoReply&)> done) {
  const int32_t hwnd = NotifyHandle();
  if (Running() || hwnd == 0) return false;
  // A handle that cannot be opened (-1) still gets its failure from the
  // loop: the helper reports it as the echo's end.
  const EchoTarget target = EchoTarget::Of(address);
  handle_ = target.Open();
  failure_ = handle_ == -1 ? win::WSAGetLastError() : 0;
  inet6_ = target.inet6;
  const int32_t job = target.SendAsync(handle_, hwnd, kIcmpEchoMessage, data, ttl, timeoutMs, reply_);
  if (job == 0) {
    win::IcmpCloseHandle(handle_);
    handle_ = -1;
    return false;
  }
  // Nothing is delivered before this returns: the end is always posted.
  hwnd_ = hwnd;
  job_ = job;
  done_ = std::move(done);
  SubscribeMessage(weak_from_this(), hwnd_, kIcmpEchoMessage);
  RouteMessage(this, hwnd_, kIcmpEchoMessage, job_);
  return true;
}

void AsyncEcho::Stop() {
  if (!Running()) return;
  win::IcmpCloseHandle(handle_);
  UnsubscribeMessage(this, hwnd_, kIcmpEchoMessage);
  handle_ = -1;
  hwnd_ = 0;
  job_ = 0;
  done_ = nullptr;
}

int32_t AsyncEcho::WindowProc(int32_t /*hwnd*/, int32_t iMsg, int32_t wParam, int32_t lParam) {
  if (iMsg != kIcmpEchoMessage || !Running() || wParam != job_) return 0;
  // The call back may start another echo or destroy this one's owner: it
  // runs last, from a copy, with the handle already closed.
  const auto self = shared_from_this();
  const uint32_t replies = static_cast<uint32_t>(lParam) & 0xFFFF;
  EchoReply reply = inet6_ ? EchoReply::Read6(replies, reply_) : EchoReply::Read(replies, reply_);
  reply.failure = failure_;
  std::function<void(const EchoReply&)> done = std::move(done_);
  Stop();
  if (done) done(reply);
  return 0;
}

}  // namespace nw
