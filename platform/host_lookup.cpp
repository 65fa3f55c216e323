// WSAAsyncGetHostByName, WSAAsyncGetHostByAddr and WSACancelAsyncRequest.
//
// A lookup is a job: the calling (owning) thread keeps its window, message
// and buffer; a pool thread resolves the question into the job's own
// memory and hands the job back to the owner's inbox. On the owner, if the
// job was not cancelled and the window still exists, the answer is packed
// into the caller's buffer and the message posted with wParam = the job
// handle and lParam = error << 16 | needed length (capped at 0xFFFF). So a
// cancelled job never writes the buffer or posts, and pool threads touch
// nothing but their jobs.
//
// The pool is bounded: as many outstanding jobs in the process as it may
// open descriptors (the soft RLIMIT_NOFILE, read at each start so that a
// program that changes its limit is followed); beyond that a lookup is
// refused with WSAENOBUFS, below it a job waits in the queue until a
// thread takes it. A job counts from its start until it is gone:
// answered on its owner's thread, cancelled and left by the pool, or
// dropped with a thread that ended. So the bound does not depend on how
// fast the server answers: a burst started without letting messages run
// meets it however quick the pool is.
//
// A lookup spends nearly all its time waiting for a server, so the pool
// grows with what waits, not with processors. A job that finds no idle
// thread gets a new one at once while the pool has fewer than
// kQuickThreads; beyond them, jobs wait in the queue only while it moves.
// When no job has been taken from it for kStall, every waiting job gets a
// thread of its own, up to kMaxThreads and to half the descriptor limit
// (a lookup in progress holds a socket of its own; the other half stays
// the program's). So a server answering at once is served by the quick
// threads without a thread per job, while lookups of a server that never
// answers, each holding its thread for the resolver's time-out, keep the
// ones behind them waiting kStall only: a burst of 1,000 against that
// server ends after one time-out. The system's resolver runs exactly as a
// blocking call would: hosts file, nsswitch and resolv.conf. Idle threads
// end after kIdleExit, each joining the one that ended before it, so that
// at most one ended thread is left unjoined. At process exit the pool
// drops what still waits and joins its threads, so exit waits for lookups
// in progress (at most the resolver's own time-out) instead of leaving
// threads inside the resolver.
//
// Job handles count up from 1 for the whole process and are never reused.

#include "platform/errors.h"
#include "platform/host_record.h"
#include "platform/per_thread.h"
#include "platform/reactor.h"
#include "platform/resolver.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace win {
namespace detail {
namespace {

constexpr size_t kQuickThreads = 32;  // also where half the descriptor limit is less
constexpr size_t kMaxThreads = 1024;
constexpr auto kStall = std::chrono::milliseconds(10);
// Where the descriptor limit cannot be read, or there is none.
constexpr size_t kOutstandingWithoutLimit = 1024;
constexpr auto kIdleExit = std::chrono::seconds(10);
constexpr size_t kMaxReportedLength = 0xFFFF;

std::atomic<size_t> outstanding{0};

size_t MaxOutstanding() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kOutstandingWithoutLimit;
  return static_cast<size_t>(limit.rlim_cur);
}

// The question and, once a pool thread is done with it, the answer.
struct Job {
  // The host record's two questions and the address record's two.
  enum class Question { Name, Address, Addresses, NameOf };
  HANDLE handle = 0;
  Question question = Question::Name;
  std::string name;
  uint32_t address = 0;
  int family = WS_AF_INET;           // Addresses
  AddressAnswer::Address reverse;    // NameOf
  std::shared_ptr<Inbox> owner;
  // Set by the owner on cancel; spares the pool thread a lookup nobody
  // waits for.
  std::atomic<bool> cancelled{false};
  int error = 0;
  HostAnswer answer;
  AddressAnswer addresses;
  bool counted = false;  // among the outstanding jobs

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() {
    if (counted) outstanding.fetch_sub(1, std::memory_order_relaxed);
  }

  // Takes a place among the `limit` outstanding jobs; false when there is
  // none.
  bool Count(size_t limit) {
    if (outstanding.fetch_add(1, std::memory_order_relaxed) >= limit) {
      outstanding.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    counted = true;
    return true;
  }
};

void Deliver(const std::shared_ptr<Job>& job);

class LookupPool {
 public:
  static LookupPool& Instance() {
    static LookupPool pool;
    return pool;
  }

  ~LookupPool() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
      threads.swap(threads_);
      threads.push_back(std::move(retired_));
      threads.push_back(std::move(watcher_));
    }
    wake_.notify_all();
    watch_.notify_all();
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  // False when the pool is full or no thread could be had.
  bool Submit(std::shared_ptr<Job> job) {
    const size_t limit = MaxOutstanding();
    std::lock_guard lock(mutex_);
    if (stopping_ || !job->Count(limit)) return false;
    maxThreads_ = std::clamp(limit / 2, kQuickThreads, kMaxThreads);
    queue_.push_back(std::move(job));
    // An idle thread that has been woken but has not yet taken its job
    // still counts as idle: only as many jobs as there are idle threads
    // can be left to them, or a job would wait behind a slow lookup
    // while the pool may still grow.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
    } else if (Unserved() > 0 && threads_.size() < kQuickThreads && !Start() && threads_.empty()) {
      // Without any thread the job would wait forever.
      queue_.pop_back();  // the job's place is given back as it goes
      return false;
    }
    if (Unserved() == 1) {  // the first to wait: from now on the queue has to move
      moved_ = std::chrono::steady_clock::now();
      Watch();
    }
    return true;
  }

 private:
  LookupPool() = default;

  // The waiting jobs that no idle or starting thread is going to take.
  size_t Unserved() const { return queue_.size() - std::min(queue_.size(), idle_ + starting_); }

  // A thread more, counted as starting until it waits for work. False when
  // none could be had.
  bool Start() {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      return false;
    }
    ++starting_;
    return true;
  }

  // Wakes the watcher, started with the first job that has to wait.
  // Without it the pool keeps to its quick threads.
  void Watch() {
    if (!watcher_.joinable()) {
      try {
        watcher_ = std::thread([this] { Grow(); });
      } catch (const std::system_error&) {
        return;
      }
    }
    watch_.notify_one();
  }

  // The watcher: while jobs wait and the pool may grow, each time the
  // queue has not moved for kStall it starts a thread for every waiting
  // job, one per hold of the lock so that the threads at work may hand in
  // their jobs meanwhile. Otherwise it sleeps until a job has to wait.
  void Grow() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (Unserved() == 0 || threads_.size() >= maxThreads_) {
        watch_.wait(lock);
        continue;
      }
      const auto due = moved_ + kStall;
      if (std::chrono::steady_clock::now() < due) {
        watch_.wait_until(lock, due);
        continue;
      }
      while (!stopping_ && Unserved() > 0 && threads_.size() < maxThreads_ && Start()) {
        lock.unlock();
        lock.lock();
      }
      moved_ = std::chrono::steady_clock::now();
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      ++idle_;
      const bool work = wake_.wait_for(lock, kIdleExit, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_ || !work) break;
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      moved_ = std::chrono::steady_clock::now();
      lock.unlock();
      Resolve(*job);
      // Handed back outside the lock: the inbox of a thread that has gone
      // destroys the work right here.
      const std::shared_ptr<Inbox> owner = job->owner;
      owner->Run([job = std::move(job)] { Deliver(job); });
      lock.lock();
    }
    if (!stopping_) Retire(std::move(lock));
  }

  static void Resolve(Job& job) {
    if (job.cancelled.load(std::memory_order_relaxed)) return;
    switch (job.question) {
      case Job::Question::Name: job.error = ResolveName(job.name.c_str(), &job.answer); break;
      case Job::Question::Address: job.error = ResolveAddress(job.address, &job.answer); break;
      case Job::Question::Addresses:
        job.error = ResolveAddresses(job.name.c_str(), job.family, &job.addresses);
        break;
      case Job::Question::NameOf: job.error = ResolveNameOf(job.reverse, &job.addresses); break;
    }
  }

  // The calling thread, idle too long, leaves threads_ and takes the place
  // of the last one that did so, which it joins (that one has ended or is
  // about to). The pool's end joins whichever holds the place then.
  void Retire(std::unique_lock<std::mutex> lock) {
    const auto self = std::find_if(threads_.begin(), threads_.end(),
                                   [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    std::swap(*self, threads_.back());
    std::thread previous = std::exchange(retired_, std::move(threads_.back()));
    threads_.pop_back();
    lock.unlock();
    if (previous.joinable()) previous.join();
  }

  std::mutex mutex_;
  std::condition_variable wake_;   // the threads waiting for work
  std::condition_variable watch_;  // the watcher
  std::deque<std::shared_ptr<Job>> queue_;
  size_t idle_ = 0;
  size_t starting_ = 0;
  std::vector<std::thread> threads_;
  size_t maxThreads_ = kQuickThreads;  // as the last start found the descriptor limit
  std::chrono::steady_clock::time_point moved_;  // a job last taken, or the first to wait
  std::thread retired_;
  std::thread watcher_;
  bool stopping_ = false;
};

// The owning thread's jobs that are still to be delivered.
struct Pending {
  std::shared_ptr<Job> job;
  HWND hwnd;
  int32_t msg;
  char* buf;
  int bufLen;
};

class LookupTable {
 public:
  LookupTable() = default;
  LookupTable(const LookupTable&) = delete;
  LookupTable& operator=(const LookupTable&) = delete;
  ~LookupTable() {
    for (auto& entry : jobs) entry.second.job->cancelled = true;
  }

  std::unordered_map<HANDLE, Pending> jobs;
};

std::atomic<HANDLE> lastHandle{0};

// 0 once every handle has been used: handles are never given out twice.
HANDLE NewHandle() {
  HANDLE h = lastHandle.load(std::memory_order_relaxed);
  do {
    if (h == std::numeric_limits<HANDLE>::max()) return 0;
  } while (!lastHandle.compare_exchange_weak(h, h + 1, std::memory_order_relaxed));
  return h + 1;
}

void Deliver(const std::shared_ptr<Job>& job) {
  LookupTable* table = PerThread<LookupTable>::Find();
  if (table == nullptr) return;
  const auto it = table->jobs.find(job->handle);
  if (it == table->jobs.end()) return;  // cancelled
  const Pending p = it->second;
  table->jobs.erase(it);
  if (!IsWindow(p.hwnd)) return;
  int error = job->error;
  size_t needed = 0;
  if (error == 0) {
    const bool hostRecord = job->question == Job::Question::Name || job->question == Job::Question::Address;
    needed = hostRecord ? PackHostRecord(job->answer, p.buf, static_cast<size_t>(p.bufLen))
                        : PackAddressRecord(job->addresses, p.buf, static_cast<size_t>(p.bufLen));
    if (needed > static_cast<size_t>(p.bufLen)) error = WSAENOBUFS;
  }
  const auto length = static_cast<uint32_t>(std::min(needed, kMaxReportedLength));
  PostMessageA(p.hwnd, p.msg, job->handle, static_cast<LPARAM>(static_cast<uint32_t>(error) << 16 | length));
}

HANDLE Refuse(int error) {
  Fail(error);
  return 0;
}

// Any window of the process may receive the answer; it is posted from the
// owning thread, where the buffer is written. A handle that is not a window
// (or no longer one) is refused with WSAEINVAL, a missing name, address or
// buffer with WSAEFAULT.
HANDLE Start(std::shared_ptr<Job> job, HWND hwnd, int32_t msg, char* buf, int bufLen) {
  if (!IsWindow(hwnd)) return Refuse(WSAEINVAL);
  if (buf == nullptr || bufLen < 0) return Refuse(WSAEFAULT);
  LookupTable* table = PerThread<LookupTable>::Get();
  if (table == nullptr || !ReactorAvailable()) return Refuse(WSAENOBUFS);
  job->handle = NewHandle();
  if (job->handle == 0) return Refuse(WSAENOBUFS);
  job->owner = ThisThreadInbox();
  // Delivery runs on this thread only, so the job is in the table before
  // any answer can be looked for there.
  if (!LookupPool::Instance().Submit(job)) return Refuse(WSAENOBUFS);
  const HANDLE handle = job->handle;
  table->jobs.emplace(handle, Pending{std::move(job), hwnd, msg, buf, bufLen});
  return handle;
}

}  // namespace
}  // namespace detail

HANDLE WSAAsyncGetHostByName(HWND hwnd, int32_t msg, const char* name, char* buf, int bufLen) {
  if (detail::Refused("WSAAsyncGetHostByName", WSAENOBUFS)) return 0;
  if (name == nullptr) return detail::Refuse(WSAEFAULT);
  auto job = std::make_shared<detail::Job>();
  job->name = name;
  return detail::Start(std::move(job), hwnd, msg, buf, bufLen);
}

HANDLE WSAAsyncGetHostByAddr(HWND hwnd, int32_t msg, const char* addr, int len, int type, char* buf,
                             int bufLen) {
  if (detail::Refused("WSAAsyncGetHostByAddr", WSAENOBUFS)) return 0;
  if (addr == nullptr || len < 4) return detail::Refuse(WSAEFAULT);
  if (type != WS_AF_INET) return detail::Refuse(WSAEAFNOSUPPORT);
  if (len != 4) return detail::Refuse(WSAEINVAL);
  auto job = std::make_shared<detail::Job>();
  job->question = detail::Job::Question::Address;
  std::memcpy(&job->address, addr, sizeof job->address);
  return detail::Start(std::move(job), hwnd, msg, buf, bufLen);
}

HANDLE WSAAsyncGetAddrInfo(HWND hwnd, int32_t msg, const char* name, int family, char* buf, int bufLen) {
  if (detail::Refused("WSAAsyncGetAddrInfo", WSAENOBUFS)) return 0;
  if (name == nullptr) return detail::Refuse(WSAEFAULT);
  if (family != WS_AF_UNSPEC && family != WS_AF_INET && family != WS_AF_INET6)
    return detail::Refuse(WSAEAFNOSUPPORT);
  auto job = std::make_shared<detail::Job>();
  job->question = detail::Job::Question::Addresses;
  job->name = name;
  job->family = family;
  return detail::Start(std::move(job), hwnd, msg, buf, bufLen);
}

HANDLE WSAAsyncGetNameInfo(HWND hwnd, int32_t msg, const SOCKADDR* addr, int addrLen, char* buf, int bufLen) {
  if (detail::Refused("WSAAsyncGetNameInfo", WSAENOBUFS)) return 0;
  if (addr == nullptr || addrLen < static_cast<int>(sizeof(SOCKADDR_IN))) return detail::Refuse(WSAEFAULT);
  auto job = std::make_shared<detail::Job>();
  job->question = detail::Job::Question::NameOf;
  int16_t family;
  std::memcpy(&family, addr, sizeof family);
  if (family == WS_AF_INET6) {
    if (addrLen < static_cast<int>(sizeof(SOCKADDR_IN6))) return detail::Refuse(WSAEFAULT);
    SOCKADDR_IN6 in6;
    std::memcpy(&in6, addr, sizeof in6);
    std::memcpy(job->reverse.bytes, in6.sin6_addr.Byte, sizeof job->reverse.bytes);
    job->reverse.scope = in6.sin6_scope_id;
  } else if (family == WS_AF_INET) {
    SOCKADDR_IN in;
    std::memcpy(&in, addr, sizeof in);
    std::memcpy(job->reverse.bytes, &in.sin_addr.s_addr, sizeof in.sin_addr.s_addr);
  } else {
    return detail::Refuse(WSAEAFNOSUPPORT);
  }
  job->reverse.family = family;
  return detail::Start(std::move(job), hwnd, msg, buf, bufLen);
}

// Only the thread that started a job can cancel it. A handle that was
// given out but is no longer pending here (answered, cancelled, or another
// thread's) gives WSAEALREADY; one never given out gives WSAEINVAL.
int WSACancelAsyncRequest(HANDLE job) {
  if (detail::RefusedUnstarted()) return SOCKET_ERROR;
  if (detail::LookupTable* table = detail::PerThread<detail::LookupTable>::Find()) {
    const auto it = table->jobs.find(job);
    if (it != table->jobs.end()) {
      it->second.job->cancelled = true;
      table->jobs.erase(it);
      return 0;
    }
  }
  const bool given = job > 0 && job <= detail::lastHandle.load(std::memory_order_relaxed);
  return detail::Fail(given ? WSAEALREADY : WSAEINVAL);
}

}  // namespace win
