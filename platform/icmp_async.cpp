// The ICMP helper's echo without waiting. An echo in flight is a watcher of
// its handle's socket and of a one-shot timerfd for its time-out, both on
// the calling thread's reactor; its answer or its time-out fills the
// caller's reply buffer and posts the completion message, and the echo is
// gone. Each thread keeps its echoes in flight in a table of its own, by
// job, so that closing a handle can end the one that runs on it.
//
// The answer is matched as in the blocking echo (icmp.cpp): the request's
// identifier, sequence number and data, from its destination. The socket
// is read until it is empty at every readiness (the reactor's watches are
// edge-triggered), and once more when the timer fires, so that an answer
// that came in the same gather as the time-out is not lost for it.

#include "platform/fault_hook.h"
#include "platform/icmp.h"
#include "platform/icmp_endpoint.h"
#include "platform/per_thread.h"
#include "platform/reactor.h"
#include "platform/window_table.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <map>
#include <memory>

namespace win::detail {
namespace {

class EchoInFlight;

// The thread's echoes in flight, by job.
struct AsyncEchoes {
  std::map<int32_t, std::unique_ptr<EchoInFlight>> byJob;
};

AsyncEchoes* ThreadEchoes() {
  // The reactor is made first, so it is torn down after the echoes that
  // unwatch from it.
  if (!ReactorAvailable()) return nullptr;
  return PerThread<AsyncEchoes>::Get();
}

class EchoInFlight final : public Watcher {
 public:
  EchoInFlight(HANDLE handle, HWND hwnd, int32_t msg, int32_t job, uint8_t* replyBuffer, uint32_t replySize)
      : handle_(handle), hwnd_(hwnd), msg_(msg), job_(job), reply_(replyBuffer), replySize_(replySize),
        timer_(*this) {}
  ~EchoInFlight() override {
    if (watching_) Unwatch(sent_.endpoint->fd);
    if (timer_.fd >= 0) {
      Unwatch(timer_.fd);
      ::close(timer_.fd);
    }
    if (sent_.endpoint) {
      std::lock_guard lock(sent_.endpoint->busy);
      sent_.endpoint->asyncInFlight = false;
    }
  }
  EchoInFlight(const EchoInFlight&) = delete;
  EchoInFlight& operator=(const EchoInFlight&) = delete;

  HANDLE Handle() const { return handle_; }

  // Starts the timer and the socket's watch, then sends: IP_SUCCESS, or the
  // status the echo ends with at once.
  uint32_t Send(const std::shared_ptr<IcmpEndpoint>& endpoint, const EchoTarget& target, const void* data,
                uint32_t size, const IP_OPTION_INFORMATION* options, uint32_t timeoutMs) {
    sent_.endpoint = endpoint;  // from here on the destructor frees the endpoint
    timer_.fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_.fd < 0 || Watch(timer_.fd, &timer_) != 0) return IP_NO_RESOURCES;
    if (Watch(endpoint->fd, this) != 0) return IP_NO_RESOURCES;
    watching_ = true;
    const uint32_t status = SendRequest(endpoint, target, data, size, options, sent_);
    if (status != IP_SUCCESS) return status;
    // A zero time would disarm the timer: the shortest is one millisecond.
    const uint32_t ms = timeoutMs == 0 ? 1 : timeoutMs;
    itimerspec once{};
    once.it_value.tv_sec = ms / 1000;
    once.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return ::timerfd_settime(timer_.fd, 0, &once, nullptr) == 0 ? IP_SUCCESS : IP_NO_RESOURCES;
  }

  void OnReady(uint32_t) override { LookUntilEmpty(); }

 private:
  // The timer's watch, apart from the socket's.
  struct Timer final : Watcher {
    explicit Timer(EchoInFlight& e) : echo(e) {}
    void OnReady(uint32_t) override { echo.TimedOut(); }
    EchoInFlight& echo;
    int fd = -1;
  };

  // True when the answer came (and this echo was ended).
  bool LookUntilEmpty() {
    static thread_local EchoBuffers buffers;
    for (;;) {
      const EchoLook seen = LookForAnswer(sent_, buffers);
      if (seen.Answered()) {
        FillReply(seen, MillisecondsSince(sent_.sent), reply_, replySize_);
        Finish(1);
        return true;
      }
      if (seen.read == EchoRead::Nothing) return false;
    }
  }

  void TimedOut() {
    if (LookUntilEmpty()) return;
    Finish(static_cast<uint32_t>(IP_REQ_TIMED_OUT) << 16);
  }

  // Posts the outcome and removes this echo from the thread's table, which
  // destroys it: nothing of it may be touched after.
  void Finish(uint32_t lParam) {
    PostLocal(hwnd_, msg_, job_, static_cast<LPARAM>(lParam));
    if (AsyncEchoes* echoes = PerThread<AsyncEchoes>::Find()) echoes->byJob.erase(job_);
  }

  const HANDLE handle_;
  const HWND hwnd_;
  const int32_t msg_;
  const int32_t job_;
  uint8_t* const reply_;
  const uint32_t replySize_;
  SentEcho sent_;
  bool watching_ = false;
  Timer timer_;
};

// Jobs come from one process-wide supply and are never reused.
int32_t NewJob() {
  static std::atomic<int64_t> next{1};
  const int64_t job = next.fetch_add(1, std::memory_order_relaxed);
  return job > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(job);
}

}  // namespace

void EndAsyncEcho(HANDLE handle) {
  AsyncEchoes* echoes = PerThread<AsyncEchoes>::Find();
  if (echoes == nullptr) return;
  for (auto it = echoes->byJob.begin(); it != echoes->byJob.end(); ++it) {
    if (it->second->Handle() != handle) continue;
    echoes->byJob.erase(it);
    return;  // one echo per handle
  }
}

}  // namespace win::detail

namespace win {
namespace {

int32_t SendEchoAsync(const char* call, HANDLE handle, HWND hwnd, int32_t msg, const detail::EchoTarget& target,
                      const void* requestData, uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions,
                      void* replyBuffer, uint32_t replySize, uint32_t timeoutMs) {
  detail::AsyncEchoes* echoes = detail::ThreadEchoes();
  if (echoes == nullptr || detail::LocalWindow(hwnd) == nullptr) {
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  const int32_t job = detail::NewJob();
  if (job == 0) {
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  const auto fail = [&](uint32_t status) {
    detail::PostLocal(hwnd, msg, job, static_cast<LPARAM>(status << 16));
    return job;
  };
  int error = 0;
  if (detail::FaultHit(call, &error))
    return fail(error != 0 ? static_cast<uint32_t>(error) : IP_GENERAL_FAILURE);
  std::shared_ptr<detail::IcmpEndpoint> endpoint;
  const uint32_t refused = detail::CheckEcho(handle, target, requestData, requestSize, replyBuffer, replySize, endpoint);
  if (refused != IP_SUCCESS) return fail(refused);
  {
    std::unique_lock lock(endpoint->busy, std::try_to_lock);
    if (!lock.owns_lock() || endpoint->asyncInFlight) {
      WSASetLastError(WSAEINPROGRESS);
      return 0;
    }
    endpoint->asyncInFlight = true;
  }
  auto echo = std::make_unique<detail::EchoInFlight>(handle, hwnd, msg, job, static_cast<uint8_t*>(replyBuffer),
                                                     replySize);
  const uint32_t status = echo->Send(endpoint, target, requestData, requestSize, requestOptions, timeoutMs);
  if (status != IP_SUCCESS) {
    echo.reset();
    return fail(status);
  }
  echoes->byJob.emplace(job, std::move(echo));
  return job;
}

}  // namespace

int32_t IcmpSendEchoAsync(HANDLE handle, HWND hwnd, int32_t msg, uint32_t destination, const void* requestData,
                          uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
                          uint32_t replySize, uint32_t timeoutMs) {
  return SendEchoAsync("IcmpSendEchoAsync", handle, hwnd, msg, detail::EchoTarget::Inet(destination), requestData,
                       requestSize, requestOptions, replyBuffer, replySize, timeoutMs);
}

int32_t Icmp6SendEchoAsync(HANDLE handle, HWND hwnd, int32_t msg, const Ipv6Address& destination,
                           const void* requestData, uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions,
                           void* replyBuffer, uint32_t replySize, uint32_t timeoutMs) {
  return SendEchoAsync("Icmp6SendEchoAsync", handle, hwnd, msg, detail::EchoTarget::Inet6(destination), requestData,
                       requestSize, requestOptions, replyBuffer, replySize, timeoutMs);
}

}  // namespace win
