#include "icmp/AsyncEcho.h"

#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"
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
  handle_ = win::IcmpCreateFile();
  failure_ = handle_ == -1 ? win::WSAGetLastError() : 0;
  win::IP_OPTION_INFORMATION options{};
  options.Ttl = ttl;
  reply_.fill(0);
  const int32_t job = win::IcmpSendEchoAsync(handle_, hwnd, kIcmpEchoMessage, win::inet_addr(address.c_str()),
                                             data.data(), static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX)), &options,
                                             reply_.data(), EchoReply::BufferSize, timeoutMs);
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
  EchoReply reply = EchoReply::Read(static_cast<uint32_t>(lParam) & 0xFFFF, reply_);
  reply.failure = failure_;
  std::function<void(const EchoReply&)> done = std::move(done_);
  Stop();
  if (done) done(reply);
  return 0;
}

}  // namespace nw
