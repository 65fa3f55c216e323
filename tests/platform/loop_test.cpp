// The message loop: posting, delivery order and re-entry, the loop
// descriptor, waiting, other threads' posts and inboxes, watched descriptors.

#include "WindowFixture.h"
#include "platform/reactor.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using nwtest::Delivered;
using nwtest::RecordingWindow;
using nwtest::tlsLog;

constexpr int32_t kMsg = 1024;

// The zero timeout makes this a look and not a wait. Polling reads nothing from the descriptor, so
// a test may ask repeatedly without changing the answer.
bool LoopFdReadable() {
  pollfd fd{win::LoopFd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Draining comes first because it may deliver leftover messages to the log, which is then
    // cleared. The window already exists at this point, so anything posted while it was made is
    // swept out too.
    nwtest::DrainLoop();
    tlsLog.Clear();
  }
  void TearDown() override { tlsLog.Clear(); }

  std::vector<win::WPARAM> SeenParams() const {
    std::vector<win::WPARAM> params;
    for (const auto& d : tlsLog.seen) params.push_back(d.wParam);
    return params;
  }

  RecordingWindow window_;
};

TEST_F(LoopTest, PostingNeverDeliversBeforeThePump) {
  ASSERT_TRUE(win::PostMessageA(window_.hwnd(), kMsg, 1, 2));
  EXPECT_TRUE(tlsLog.seen.empty());
  win::PumpOnce();
  EXPECT_EQ(tlsLog.seen, (std::vector<Delivered>{{window_.hwnd(), kMsg, 1, 2}}));
  win::PumpOnce();
  EXPECT_EQ(tlsLog.seen.size(), 1u) << "a message is delivered once";
}

TEST_F(LoopTest, DeliversInPostingOrderAcrossWindows) {
  RecordingWindow other;
  std::vector<Delivered> posted;
  for (int i = 0; i < 10; ++i) {
    // Posts 0, 3, 6 and 9 go to the other window. The windows alternate unevenly, so a queue kept
    // per window would give a different order.
    const win::HWND hwnd = i % 3 == 0 ? other.hwnd() : window_.hwnd();
    posted.push_back({hwnd, kMsg + i, i, -i});
    ASSERT_TRUE(win::PostMessageA(hwnd, kMsg + i, i, -i));
  }
  win::PumpOnce();
  EXPECT_EQ(tlsLog.seen, posted);
}

TEST_F(LoopTest, MessagesPostedDuringDeliveryWaitForTheNextPump) {
  // A pump takes what was queued when it began. If it also took what the procedures post
  // meanwhile, a procedure that posts each time would keep it from returning.
  tlsLog.onMessage = [&](const Delivered& d) {
    if (d.wParam < 3) win::PostMessageA(window_.hwnd(), kMsg, d.wParam + 10, 0);
  };
  for (int i = 0; i < 3; ++i) win::PostMessageA(window_.hwnd(), kMsg, i, 0);
  win::PumpOnce();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{0, 1, 2}));
  win::PumpOnce();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{0, 1, 2, 10, 11, 12}));
}

TEST_F(LoopTest, NestedPumpTakesTheNextMessagesOnlyOnce) {
  // Message 0 posts 9 and pumps from inside its procedure; the inner pump
  // delivers 1, 2 and 9, the outer one then has nothing left.
  std::vector<std::pair<win::WPARAM, int>> order;  // (message, nesting depth)
  int depth = 0;
  tlsLog.onMessage = [&](const Delivered& d) {
    order.push_back({d.wParam, depth});
    if (d.wParam == 0) {
      win::PostMessageA(window_.hwnd(), kMsg, 9, 0);
      ++depth;
      // The inner pump starts after 9 was posted, so it may take 9 along with the 1 and 2 that the
      // outer pump had not yet reached.
      win::PumpOnce();  // what nw::DoEvents does
      --depth;
    }
  };
  for (int i = 0; i < 3; ++i) win::PostMessageA(window_.hwnd(), kMsg, i, 0);
  win::PumpOnce();
  EXPECT_EQ(order, (std::vector<std::pair<win::WPARAM, int>>{{0, 0}, {1, 1}, {2, 1}, {9, 1}}));
  win::PumpOnce();
  EXPECT_EQ(order.size(), 4u);
}

TEST_F(LoopTest, OrderHoldsWhileTheQueueGrowsAndWraps) {
  // Every message carries the number of its post; some procedures post
  // again, so leftovers sit in the queue while it grows past its first size.
  int posted = 0;
  // The number is used up with the post, so the params run 0, 1, 2 and so on in posting order. A
  // failed ASSERT here leaves only the lambda, not the test.
  const auto post = [&] { ASSERT_TRUE(win::PostMessageA(window_.hwnd(), kMsg, posted++, 0)); };
  tlsLog.onMessage = [&](const Delivered& d) {
    if (d.wParam % 3 == 0) post();
  };
  // The rounds post 0, 25, 50 and up to 275 messages, on top of what the procedures added during
  // the pump before.
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 25 * round; ++i) post();
    win::PumpOnce();
  }
  // About one message in three posts another, so the remainder shrinks with each pump. The limit
  // of 100 ends the loop should messages get lost.
  for (int i = 0; i < 100 && !tlsLog.seen.empty() && tlsLog.seen.size() < static_cast<size_t>(posted); ++i)
    win::PumpOnce();
  ASSERT_EQ(tlsLog.seen.size(), static_cast<size_t>(posted));
  // The param at each place equals the place itself only if nothing was lost, doubled or moved.
  for (int i = 0; i < posted; ++i) ASSERT_EQ(tlsLog.seen[static_cast<size_t>(i)].wParam, i);
}

// Records the message like the usual procedure but with -1 as its last parameter, so the log shows
// which of the two procedures ran.
win::LRESULT MarksReplacement(win::HWND hwnd, int32_t msg, win::WPARAM wParam, win::LPARAM) {
  return nwtest::RecordingProc(hwnd, msg, wParam, -1);
}

TEST_F(LoopTest, DeliveryUsesTheProcedureInPlaceAtDeliveryTime) {
  win::PostMessageA(window_.hwnd(), kMsg, 1, 0);
  // The call returns the procedure that was in place, which the handler below uses to put it back.
  const win::LONG_PTR recording =
      win::SetWindowLongA(window_.hwnd(), win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&MarksReplacement));
  // Replaced again while delivering: the second message sees the original.
  tlsLog.onMessage = [&](const Delivered&) { win::SetWindowLongA(window_.hwnd(), win::GWL_WNDPROC, recording); };
  win::PostMessageA(window_.hwnd(), kMsg, 2, 0);
  win::PumpOnce();
  // Message 1 was posted under the original procedure but met the replacement, and message 2 the
  // other way round. The procedure is therefore looked up at delivery, not at posting.
  EXPECT_EQ(tlsLog.seen, (std::vector<Delivered>{{window_.hwnd(), kMsg, 1, -1}, {window_.hwnd(), kMsg, 2, 0}}));
}

TEST_F(LoopTest, MessagesForADestroyedWindowAreDropped) {
  RecordingWindow* doomed = new RecordingWindow;
  const win::HWND doomedHwnd = doomed->hwnd();
  // Destroyed before the pump, and while its messages wait behind another.
  win::PostMessageA(doomedHwnd, kMsg, 1, 0);
  delete doomed;
  // The handle no longer names a window, so the post itself fails and nothing is queued.
  EXPECT_FALSE(win::PostMessageA(doomedHwnd, kMsg, 2, 0));
  win::PumpOnce();
  EXPECT_TRUE(tlsLog.seen.empty());

  auto victim = std::make_unique<RecordingWindow>();
  const win::HWND victimHwnd = victim->hwnd();
  tlsLog.onMessage = [&](const Delivered& d) {
    // Message 3 destroys the window for which 4 is already queued. Whether a window still exists
    // must therefore be checked for each message and not once for the pump. At message 5 the
    // pointer is already empty and the reset does nothing.
    if (d.hwnd == window_.hwnd()) victim.reset();
  };
  win::PostMessageA(window_.hwnd(), kMsg, 3, 0);
  win::PostMessageA(victimHwnd, kMsg, 4, 0);
  win::PostMessageA(window_.hwnd(), kMsg, 5, 0);
  win::PumpOnce();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{3, 5}));
}

TEST_F(LoopTest, AProcedureMayDestroyItsOwnWindow) {
  auto self = std::make_unique<RecordingWindow>();
  const win::HWND hwnd = self->hwnd();
  tlsLog.onMessage = [&](const Delivered& d) {
    // The window goes while its own procedure is still running. Message 0 is delivered, 1 and 2
    // are dropped with the window, and 7 for the other window still arrives.
    if (d.hwnd == hwnd) self.reset();
  };
  for (int i = 0; i < 3; ++i) win::PostMessageA(hwnd, kMsg, i, 0);
  win::PostMessageA(window_.hwnd(), kMsg, 7, 0);
  win::PumpOnce();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{0, 7}));
  EXPECT_FALSE(win::IsWindow(hwnd));
}

// ------------------------------------------------------------- loop fd --

TEST_F(LoopTest, LoopFdIsReadableExactlyWhileMessagesWait) {
  EXPECT_FALSE(LoopFdReadable());
  win::PostMessageA(window_.hwnd(), kMsg, 1, 0);
  win::PostMessageA(window_.hwnd(), kMsg, 2, 0);
  EXPECT_TRUE(LoopFdReadable());
  EXPECT_TRUE(LoopFdReadable()) << "looking does not consume it";
  // One pump takes both messages, and the descriptor must be quiet afterwards, or a loop polling
  // it would spin.
  win::PumpOnce();
  EXPECT_FALSE(LoopFdReadable());
  EXPECT_EQ(tlsLog.seen.size(), 2u);
}

TEST_F(LoopTest, LoopFdStaysReadableForLeftovers) {
  tlsLog.onMessage = [&](const Delivered& d) {
    if (d.wParam == 1) win::PostMessageA(window_.hwnd(), kMsg, 2, 0);
  };
  win::PostMessageA(window_.hwnd(), kMsg, 1, 0);
  win::PumpOnce();
  EXPECT_EQ(tlsLog.seen.size(), 1u);
  EXPECT_TRUE(LoopFdReadable()) << "message 2 is still queued";
  win::PumpOnce();
  EXPECT_EQ(tlsLog.seen.size(), 2u);
  EXPECT_FALSE(LoopFdReadable());
}

TEST_F(LoopTest, LoopFdStaysReadableAfterANestedPumpLeavesMessages) {
  tlsLog.onMessage = [&](const Delivered& d) {
    if (d.wParam != 1) return;
    win::PostMessageA(window_.hwnd(), kMsg, 2, 0);
    win::PumpOnce();  // delivers 2 and finds the queue empty
    // Posted after the inner pump has emptied the queue, while the outer one is still at work. The
    // descriptor has to become readable again, or a loop sleeping on it would leave message 3
    // lying there.
    win::PostMessageA(window_.hwnd(), kMsg, 3, 0);
  };
  win::PostMessageA(window_.hwnd(), kMsg, 1, 0);
  win::PumpOnce();
  EXPECT_TRUE(LoopFdReadable());
  win::PumpOnce();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{1, 2, 3}));
  EXPECT_FALSE(LoopFdReadable());
}

TEST_F(LoopTest, PumpUntilWakesForAPostFromAProcedure) {
  // The test helper's loop: poll the descriptor, pump; a chain of posts
  // from procedures must keep it going.
  tlsLog.onMessage = [&](const Delivered& d) {
    // Messages 0 to 4 each post the next, which makes six in all. From the second on they come
    // from inside a pump.
    if (d.wParam < 5) win::PostMessageA(window_.hwnd(), kMsg, d.wParam + 1, 0);
  };
  win::PostMessageA(window_.hwnd(), kMsg, 0, 0);
  EXPECT_TRUE(nwtest::PumpUntil([] { return tlsLog.seen.size() == 6; }, std::chrono::seconds(5)));
}

// ------------------------------------------------------------ waiting --

TEST_F(LoopTest, WaitPendingAnswersAtOnceForQueuedMessages) {
  win::PostMessageA(window_.hwnd(), kMsg, 1, 0);
  // A wait of -1 has no time limit, so this returns only because a message is already queued.
  EXPECT_TRUE(win::WaitPending(-1));
  EXPECT_TRUE(tlsLog.seen.empty()) << "waiting delivers nothing";
  win::PumpOnce();
  EXPECT_EQ(tlsLog.seen.size(), 1u);
}

TEST_F(LoopTest, WaitPendingTimesOutWhenIdle) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(win::WaitPending(200));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The 10 milliseconds of slack allow for rounding between the timer and the clock.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  // With 0 it looks once and returns at once.
  EXPECT_FALSE(win::WaitPending(0));
}

TEST_F(LoopTest, WaitPendingWakesForAnotherThreadsPost) {
  std::atomic<bool> waiting{false};
  std::thread poster([&] {
    while (!waiting) std::this_thread::yield();
    win::PostMessageA(window_.hwnd(), kMsg, 5, 0);
  });
  // Set just before the wait, so the post falls close to its start. It may come shortly before or
  // during the wait, and both must end it.
  waiting = true;
  EXPECT_TRUE(win::WaitPending(10000));
  poster.join();
  // The wait has delivered nothing, so the message still has to be pumped.
  EXPECT_TRUE(nwtest::PumpUntil([] { return !tlsLog.seen.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{5}));
}

TEST_F(LoopTest, RunLoopDeliversUntilQuit) {
  tlsLog.onMessage = [&](const Delivered& d) {
    if (d.wParam < 3)
      win::PostMessageA(window_.hwnd(), kMsg, d.wParam + 1, 0);
    else
      win::QuitLoop();
  };
  win::PostMessageA(window_.hwnd(), kMsg, 0, 0);
  win::RunLoop();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{0, 1, 2, 3}));
}

TEST_F(LoopTest, QuitBeforeTheLoopEndsTheNextLoopAtOnce) {
  // As a handler run by DoEvents before the program's loop would do it.
  tlsLog.onMessage = [&](const Delivered&) { win::QuitLoop(); };
  win::PostMessageA(window_.hwnd(), kMsg, 1, 0);
  win::PumpOnce();
  ASSERT_EQ(SeenParams(), (std::vector<win::WPARAM>{1}));
  win::RunLoop();  // nothing else is posted: a loop that waited would hang
  // The quit is used up: the next loop runs until its own quit.
  tlsLog.onMessage = [&](const Delivered& d) {
    if (d.wParam == 3) win::QuitLoop();
  };
  win::PostMessageA(window_.hwnd(), kMsg, 2, 0);
  win::PostMessageA(window_.hwnd(), kMsg, 3, 0);
  // Message 2 does not quit. Had the earlier request remained, this loop would have ended before 2
  // and 3 were delivered.
  win::RunLoop();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{1, 2, 3}));
}

TEST_F(LoopTest, QuitEndsOnlyTheInnermostRunningLoop) {
  std::vector<int> returns;
  tlsLog.onMessage = [&](const Delivered& d) {
    // Message 1 reaches the outer loop and starts an inner one. Message 2 quits that inner loop
    // alone, after which 3 is posted, and its quit ends the outer loop.
    if (d.wParam == 1) {
      win::PostMessageA(window_.hwnd(), kMsg, 2, 0);
      win::RunLoop();  // ended by message 2
      returns.push_back(1);
      win::PostMessageA(window_.hwnd(), kMsg, 3, 0);
    } else {
      win::QuitLoop();
    }
  };
  std::thread poster([&] { win::PostMessageA(window_.hwnd(), kMsg, 1, 0); });
  win::RunLoop();
  poster.join();
  returns.push_back(0);
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{1, 2, 3}));
  // The inner loop's 1 comes before the outer loop's 0, so the two ended from the inside out.
  EXPECT_EQ(returns, (std::vector<int>{1, 0}));
}

// ------------------------------------------------------- other threads --

TEST_F(LoopTest, PostsFromOtherThreadsArriveOnTheOwnerInOrder) {
  constexpr int kPerThread = 200;
  const uint32_t owner = win::GetWindowThreadProcessId(window_.hwnd(), nullptr);
  std::vector<uint32_t> deliveredOn;
  // The window's thread id is expected to be the kernel's number for that thread, which is why
  // gettid can be compared with it.
  tlsLog.onMessage = [&](const Delivered&) { deliveredOn.push_back(static_cast<uint32_t>(::gettid())); };
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      // The message number tells the poster and the param the place in that poster's sequence.
      for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(win::PostMessageA(window_.hwnd(), kMsg + t, i, 0));
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return tlsLog.seen.size() == 3 * kPerThread; }, std::chrono::seconds(10)));
  // One counter for each poster: the order is checked within a thread, since posts of different
  // threads may mix freely.
  int next[3] = {0, 0, 0};
  for (const Delivered& d : tlsLog.seen) {
    const int t = d.msg - kMsg;
    ASSERT_TRUE(t >= 0 && t < 3);
    EXPECT_EQ(d.wParam, next[t]++) << "from poster " << t;
  }
  for (const uint32_t on : deliveredOn) EXPECT_EQ(on, owner);
}

TEST_F(LoopTest, PostFromAnotherThreadToAWindowDestroyedMeanwhileIsDropped) {
  auto doomed = std::make_unique<RecordingWindow>();
  const win::HWND hwnd = doomed->hwnd();
  bool posted = false;
  // The window still exists here, so the post is accepted. The join makes sure it has been handed
  // over before the window goes.
  std::thread([&] { posted = win::PostMessageA(hwnd, kMsg, 1, 0); }).join();
  EXPECT_TRUE(posted);
  doomed.reset();  // before the owner gathers the post
  win::PostMessageA(window_.hwnd(), kMsg, 2, 0);
  ASSERT_TRUE(nwtest::PumpUntil([] { return !tlsLog.seen.empty(); }, std::chrono::seconds(5)));
  // Message 2 ends the wait. Draining the rest gives message 1 its chance to appear wrongly before
  // the log is compared.
  nwtest::DrainLoop();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{2}));
}

TEST_F(LoopTest, InboxRunsWorkOnTheOwnerDuringThePump) {
  // Taken on the owner's thread because the call gives the inbox of whichever thread makes it. The
  // worker uses this one and does not ask for its own.
  const auto inbox = win::detail::ThisThreadInbox();
  const auto owner = std::this_thread::get_id();
  std::vector<int> ran;
  std::vector<bool> onOwner;
  std::thread([&] {
    for (int i = 0; i < 5; ++i) {
      // The work touches the vectors on the owner's thread, after the worker has been joined, so
      // they need no lock.
      inbox->Run([&, i] {
        ran.push_back(i);
        onOwner.push_back(std::this_thread::get_id() == owner);
      });
    }
  }).join();
  EXPECT_TRUE(ran.empty()) << "work waits for the owner's pump";
  EXPECT_TRUE(LoopFdReadable());
  win::PumpOnce();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(onOwner, std::vector<bool>(5, true));
  EXPECT_FALSE(LoopFdReadable());
}

TEST_F(LoopTest, WorkPostedFromTheInboxIsDeliveredInTheSamePump) {
  const auto inbox = win::detail::ThisThreadInbox();
  const win::HWND hwnd = window_.hwnd();
  std::thread([&] { inbox->Run([hwnd] { win::detail::PostLocal(hwnd, kMsg, 8, 0); }); }).join();
  // A single pump is enough: it runs the inbox work first and then delivers what that work posted.
  win::PumpOnce();
  EXPECT_EQ(SeenParams(), (std::vector<win::WPARAM>{8}));
}

TEST(InboxTest, WorkForAThreadThatHasGoneIsDropped) {
  std::shared_ptr<win::detail::Inbox> inbox;
  std::thread([&] {
    // The shared pointer keeps the inbox itself alive after its thread has ended, so the main
    // thread can still call it.
    inbox = win::detail::ThisThreadInbox();
    // Handed over but never pumped: dropped with the thread.
    inbox->Run([] { ADD_FAILURE() << "ran after the thread's end"; });
  }).join();
  auto capture = std::make_shared<int>(0);
  std::weak_ptr<int> watch = capture;
  // The move leaves the closure as the only owner of the number, so the weak pointer expires as
  // soon as the closure is destroyed. Work kept in a queue would still hold it.
  inbox->Run([capture = std::move(capture)] { ADD_FAILURE() << "ran without a thread"; });
  EXPECT_TRUE(watch.expired()) << "dropped work is released at once";
}

// ------------------------------------------------------------ watchers --

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    Close(0);
    Close(1);
  }
  int ReadEnd() const { return fds_[0]; }
  void Write() const { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
  // Marking the end as closed keeps the destructor from closing the number again, which by then
  // may belong to another descriptor.
  void Close(int end) {
    if (fds_[end] >= 0) ::close(fds_[end]);
    fds_[end] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

class CountingWatcher : public win::detail::Watcher {
 public:
  void OnReady(uint32_t events) override {
    ++calls;
    last = events;
    // Runs after the counters are set and is empty unless a test fills it in.
    if (then) then();
  }
  int calls = 0;
  uint32_t last = 0;
  std::function<void()> then;
};

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override { nwtest::DrainLoop(); }
  // Gives a call that should not happen 50 milliseconds to show itself.
  void PumpBriefly() { nwtest::PumpFor(std::chrono::milliseconds(50)); }
};

TEST_F(WatchTest, EdgeTriggeredReadinessReachesTheWatcher) {
  Pipe pipe;
  CountingWatcher watcher;
  win::detail::Watch(pipe.ReadEnd(), &watcher);
  PumpBriefly();
  EXPECT_EQ(watcher.calls, 0) << "an empty pipe has nothing to report";
  pipe.Write();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return watcher.calls > 0; }, std::chrono::seconds(5)));
  EXPECT_NE(watcher.last & EPOLLIN, 0u);
  // Unread data does not fire again: readiness is reported once per edge.
  const int afterWrite = watcher.calls;
  PumpBriefly();
  EXPECT_EQ(watcher.calls, afterWrite);
  pipe.Write();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return watcher.calls > afterWrite; }, std::chrono::seconds(5)));
  // Closing the write end is a new edge of its own, although the two written bytes are still
  // unread.
  pipe.Close(1);
  const int beforeHangUp = watcher.calls;
  ASSERT_TRUE(nwtest::PumpUntil([&] { return watcher.calls > beforeHangUp; }, std::chrono::seconds(5)));
  EXPECT_NE(watcher.last & EPOLLHUP, 0u);
  // Watch was given the address of a local watcher, so the descriptor is taken out before that
  // object goes out of scope.
  win::detail::Unwatch(pipe.ReadEnd());
}

TEST_F(WatchTest, AStreamOfPostedMessagesDoesNotStarveReadiness) {
  RecordingWindow window;
  // Each delivery posts the next message, so the queue is not empty when a pump ends. A loop that
  // looked at descriptors only when idle would not get to the pipe.
  tlsLog.onMessage = [&](const Delivered& d) { win::PostMessageA(d.hwnd, d.msg, d.wParam + 1, 0); };
  win::PostMessageA(window.hwnd(), kMsg, 0, 0);
  Pipe pipe;
  CountingWatcher watcher;
  win::detail::Watch(pipe.ReadEnd(), &watcher);
  pipe.Write();
  int pumps = 0;
  // The limit turns starvation into a failed check instead of a hang.
  while (watcher.calls == 0 && pumps < 1000) {
    win::PumpOnce();
    ++pumps;
  }
  EXPECT_EQ(watcher.calls, 1) << "after " << pumps << " pumps";
  EXPECT_GT(tlsLog.seen.size(), 0u);
  win::detail::Unwatch(pipe.ReadEnd());
  // This fixture does not clear the log after a test, so the handler that keeps posting is removed
  // here.
  tlsLog.Clear();
}

TEST_F(WatchTest, UnwatchedDescriptorsAreNotReported) {
  Pipe pipe;
  CountingWatcher watcher;
  win::detail::Watch(pipe.ReadEnd(), &watcher);
  win::detail::Unwatch(pipe.ReadEnd());
  pipe.Write();
  PumpBriefly();
  EXPECT_EQ(watcher.calls, 0);
  // The byte is in the pipe, yet the loop must not count it as something to wake for.
  EXPECT_FALSE(win::WaitPending(0));
}

TEST_F(WatchTest, AWatcherRemovedEarlierInTheSameBatchIsNotCalled) {
  // Both pipes are ready in one gather; whichever runs first unwatches the
  // other, which must then not be called with its stale event.
  Pipe a, b;
  CountingWatcher wa, wb;
  wa.then = [&] { win::detail::Unwatch(b.ReadEnd()); };
  wb.then = [&] { win::detail::Unwatch(a.ReadEnd()); };
  win::detail::Watch(a.ReadEnd(), &wa);
  win::detail::Watch(b.ReadEnd(), &wb);
  a.Write();
  b.Write();
  ASSERT_TRUE(win::WaitPending(5000));
  win::PumpOnce();
  // The order within the batch is left open, so the sum is checked and not which of the two ran.
  EXPECT_EQ(wa.calls + wb.calls, 1);
  // One of these has already been unwatched by the other's handler, so a second removal must do no
  // harm.
  win::detail::Unwatch(a.ReadEnd());
  win::detail::Unwatch(b.ReadEnd());
}

TEST_F(WatchTest, AReusedDescriptorReachesOnlyItsNewWatcher) {
  auto first = std::make_unique<Pipe>();
  CountingWatcher old, fresh;
  const int fd = first->ReadEnd();
  win::detail::Watch(fd, &old);
  first->Write();
  ASSERT_TRUE(win::WaitPending(5000));  // the event for `old` is now taken from the kernel
  win::detail::Unwatch(fd);
  first.reset();
  Pipe second;  // takes the lowest free numbers, the ones just closed
  ASSERT_EQ(second.ReadEnd(), fd);
  win::detail::Watch(second.ReadEnd(), &fresh);
  // The new pipe is empty, so a call to its watcher could come only from the old event. Both pipes
  // share the number, which means the number alone cannot decide where an event belongs.
  win::PumpOnce();  // gathers the event taken for the first pipe
  EXPECT_EQ(fresh.calls, 0) << "the first pipe's event reached the new watcher";
  second.Write();
  // Dropping the old event must not cost the new watcher its own.
  ASSERT_TRUE(nwtest::PumpUntil([&] { return fresh.calls > 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(old.calls, 0);
  win::detail::Unwatch(second.ReadEnd());
}

}  // namespace
