// Window timers against the real clock: the period, stopping, coalescing,
// ids, and an idle loop that sleeps in the kernel.

#include "WindowFixture.h"
#include "platform/fault.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

using nwtest::Delivered;
using nwtest::OnFreshThread;
using nwtest::RecordingWindow;
using nwtest::tlsLog;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Sets timers on real windows, pumps the thread's messages and judges the outcome by the WM_TIMER
// deliveries recorded in tlsLog. The fixture cases share the test's own thread, so they start from
// a drained loop and an empty log. The queued-tick, coalescing and lifetime cases run through
// OnFreshThread, where WaitPending can wake only for the timer under test. Where a case expects
// ticks to keep coming, it waits for a count of them with a deadline, not for a fixed time.
constexpr int32_t kMsg = 1024;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drained before the log is cleared, since draining may itself deliver messages into it.
    // window_ is built before SetUp runs, so what its creation left queued goes too.
    nwtest::DrainLoop();
    tlsLog.Clear();
  }
  void TearDown() override { tlsLog.Clear(); }

  // Counts the ticks of every window in the log, so cases with two timers count per window
  // instead.
  int Ticks() const { return tlsLog.Count(win::WM_TIMER); }

  RecordingWindow window_;
};

// Measured against a second timer of half the period, started with it: by
// the third tick of the first (at 3 s) the other has ticked five or six
// times (its sixth falls on the same moment), however slow the machine.
TEST_F(TimerTest, TicksOnceAPeriodUntilKilled) {
  // A window of its own lets the log tell the two timers apart by handle.
  RecordingWindow half;
  const int32_t id = win::SetTimer(window_.hwnd(), 0, 1000, nullptr);
  const int32_t halfId = win::SetTimer(half.hwnd(), 0, 500, nullptr);
  ASSERT_NE(id, 0);
  ASSERT_NE(halfId, 0);
  const auto ticksOf = [&](win::HWND hwnd) {
    int n = 0;
    for (const Delivered& d : tlsLog.seen) n += d.hwnd == hwnd;
    return n;
  };
  ASSERT_TRUE(nwtest::PumpUntil([&] { return ticksOf(window_.hwnd()) >= 3; }, std::chrono::seconds(8)));
  EXPECT_GE(ticksOf(half.hwnd()), 5);
  EXPECT_LE(ticksOf(half.hwnd()), 6);
  for (const Delivered& d : tlsLog.seen) {
    if (d.hwnd == window_.hwnd()) {
      // A tick carries the timer's id in wParam and 0 in lParam.
      EXPECT_EQ(d, (Delivered{window_.hwnd(), win::WM_TIMER, id, 0}));
    }
  }

  // Killed, it stays silent while the other ticks on, twice more.
  EXPECT_TRUE(win::KillTimer(window_.hwnd(), id));
  // Counted after the kill, so ticks delivered before it do not matter.
  const int ticks = ticksOf(window_.hwnd());
  const int halfTicks = ticksOf(half.hwnd());
  // Three more half ticks reach at least 4 s, when the killed timer's fourth tick would have come:
  // 3.0, 3.5 and 4.0 s if the sixth was still due, otherwise 3.5, 4.0 and 4.5 s.
  ASSERT_TRUE(nwtest::PumpUntil([&] { return ticksOf(half.hwnd()) >= halfTicks + 3; }, std::chrono::seconds(5)));
  EXPECT_EQ(ticksOf(window_.hwnd()), ticks);
  EXPECT_FALSE(win::KillTimer(window_.hwnd(), id));
  EXPECT_TRUE(win::KillTimer(half.hwnd(), halfId));
}

// A timer the reactor cannot watch would never tick: refused instead.
TEST_F(TimerTest, ATimerThatCannotBeWatchedIsRefused) {
  // Only the next epoll_ctl call fails, which is the one SetTimer makes to have its timer watched.
  win::fault::FailNext("epoll_ctl");
  EXPECT_EQ(win::SetTimer(window_.hwnd(), 0, 20, nullptr), 0);
  win::fault::Reset();
  // The same request now succeeds, so a refusal leaves nothing behind that blocks the window's
  // later timers.
  const int32_t id = win::SetTimer(window_.hwnd(), 0, 20, nullptr);
  ASSERT_NE(id, 0);
  EXPECT_TRUE(nwtest::PumpUntil([&] { return Ticks() >= 1; }));
  EXPECT_TRUE(win::KillTimer(window_.hwnd(), id));
}

TEST_F(TimerTest, EachTimerPostsToItsOwnWindowWithItsId) {
  RecordingWindow other;
  const int32_t mine = win::SetTimer(window_.hwnd(), 0, 20, nullptr);
  const int32_t theirs = win::SetTimer(other.hwnd(), 0, 30, nullptr);
  ASSERT_NE(mine, 0);
  ASSERT_NE(theirs, 0);
  EXPECT_NE(mine, theirs);
  const auto ticksOf = [&](win::HWND hwnd) {
    int n = 0;
    for (const Delivered& d : tlsLog.seen) n += d.hwnd == hwnd;
    return n;
  };
  ASSERT_TRUE(nwtest::PumpUntil([&] { return ticksOf(window_.hwnd()) >= 2 && ticksOf(other.hwnd()) >= 2; },
                                std::chrono::seconds(5)));
  for (const Delivered& d : tlsLog.seen) {
    EXPECT_EQ(d.msg, win::WM_TIMER);
    // The window that got the tick decides which id is expected, so a tick sent to the wrong
    // window shows up as a mismatch.
    EXPECT_EQ(d.wParam, d.hwnd == window_.hwnd() ? mine : theirs);
  }
  EXPECT_TRUE(win::KillTimer(window_.hwnd(), mine));
  // The refused kill must also leave the timer alone: the next line can still kill it.
  EXPECT_FALSE(win::KillTimer(window_.hwnd(), theirs)) << "a timer is killed on its own window";
  EXPECT_TRUE(win::KillTimer(other.hwnd(), theirs));
}

TEST_F(TimerTest, IdsAreNonZeroAndNeverReused) {
  // Kept across the rounds, so an id handed out again after its timer was killed is caught as
  // well: 3 rounds of 4 timers must give 12 different ids.
  std::set<int32_t> ids;
  for (int round = 0; round < 3; ++round) {
    std::vector<int32_t> running;
    for (int i = 0; i < 4; ++i) {
      const int32_t id = win::SetTimer(window_.hwnd(), 0, 1000, nullptr);
      ASSERT_NE(id, 0);
      EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
      running.push_back(id);
    }
    for (const int32_t id : running) EXPECT_TRUE(win::KillTimer(window_.hwnd(), id));
  }
}

TEST_F(TimerTest, ARequestedIdIsKeptAndRestartsItsTimer) {
  EXPECT_EQ(win::SetTimer(window_.hwnd(), 77, 1000, nullptr), 77);
  // The same window and id again: this replaces the running timer's period of 1000 ms by 20 ms and
  // adds no second timer.
  EXPECT_EQ(win::SetTimer(window_.hwnd(), 77, 20, nullptr), 77);
  ASSERT_TRUE(nwtest::PumpUntil([&] { return Ticks() >= 2; }, std::chrono::seconds(5)))
      << "the new period applies";
  for (const Delivered& d : tlsLog.seen) EXPECT_EQ(d.wParam, 77);
  EXPECT_TRUE(win::KillTimer(window_.hwnd(), 77));
  EXPECT_FALSE(win::KillTimer(window_.hwnd(), 77)) << "one timer, killed once";
}

TEST_F(TimerTest, RefusedWithoutAWindowOfThisThreadOrWithACallback) {
  const win::HWND gone = nwtest::NewButton();
  ASSERT_TRUE(win::DestroyWindow(gone));
  // Only its address is used, as a callback that is not null.
  int callback = 0;
  struct Refused {
    const char* what;
    win::HWND hwnd;
    void* callback;
  };
  for (const Refused& r : {Refused{"no window", 0, nullptr}, Refused{"desktop", win::GetDesktopWindow(), nullptr},
                           Refused{"destroyed window", gone, nullptr},
                           Refused{"callback", window_.hwnd(), &callback}}) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(win::SetTimer(r.hwnd, 0, 1000, r.callback), 0);
    EXPECT_FALSE(win::KillTimer(r.hwnd, 1));
  }
  // Starts at -1, so the 0 checked below can only have come from SetTimer.
  int32_t fromOtherThread = -1;
  std::thread([&] { fromOtherThread = win::SetTimer(window_.hwnd(), 0, 1000, nullptr); }).join();
  EXPECT_EQ(fromOtherThread, 0);
}

TEST_F(TimerTest, AZeroPeriodStillTicks) {
  const int32_t id = win::SetTimer(window_.hwnd(), 0, 0, nullptr);
  ASSERT_NE(id, 0);
  // Two ticks, not one, show that a zero period repeats.
  EXPECT_TRUE(nwtest::PumpUntil([&] { return Ticks() >= 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(win::KillTimer(window_.hwnd(), id));
}

// The next cases run on a thread of their own, where the timer is the only
// thing the reactor watches.

struct KillCase {
  // Also becomes part of the test's name, where googletest accepts only letters, digits and
  // underscores.
  const char* what;
  // Whether the handler of the posted message kills the timer while its tick still waits in the
  // queue.
  bool killFirst;
  // How many WM_TIMER messages the single pump must then deliver.
  int ticks;
};

// Found by googletest through the argument's type; without it a failure would print the struct as
// raw bytes.
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.what; }

class QueuedTickTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(QueuedTickTest, KillTimerDropsATickAlreadyQueued) {
  const KillCase c = GetParam();
  OnFreshThread([&] {
    RecordingWindow window;
    const int32_t id = win::SetTimer(window.hwnd(), 0, 10, nullptr);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(win::WaitPending(5000));  // the expiry is taken from the kernel
    // Queued ahead of the tick, which the pump's gather queues behind it.
    win::PostMessageA(window.hwnd(), kMsg, 0, 0);
    // Runs during PumpOnce, when kMsg is delivered and the tick behind it is not yet. Without the
    // kill the tick follows and the count is 1; with it the count is 0.
    tlsLog.onMessage = [&](const Delivered& d) {
      if (d.msg == kMsg && c.killFirst) {
        EXPECT_TRUE(win::KillTimer(window.hwnd(), id));
      }
    };
    win::PumpOnce();
    EXPECT_EQ(tlsLog.Count(kMsg), 1);
    EXPECT_EQ(tlsLog.Count(win::WM_TIMER), c.ticks);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, QueuedTickTest,
                         ::testing::Values(KillCase{"Kept", false, 1}, KillCase{"Killed", true, 0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST(TimerCoalescingTest, ExpirationsMissedWhileBusyBecomeOneTick) {
  OnFreshThread([] {
    RecordingWindow window;
    const int32_t id = win::SetTimer(window.hwnd(), 0, 10, nullptr);
    ASSERT_NE(id, 0);
    // 200 ms of a 10 ms period is about twenty expirations, with no pump in between to take them.
    win::Sleep(200);  // the thread is busy elsewhere for many periods
    win::PumpOnce();
    EXPECT_EQ(tlsLog.Count(win::WM_TIMER), 1);
  });
}

TEST(TimerLifetimeTest, DestroyingTheWindowStopsItsTimers) {
  OnFreshThread([] {
    // Made by hand, as the case has to destroy the window midway.
    const win::HWND hwnd = nwtest::NewButton();
    ASSERT_NE(hwnd, 0);
    const int32_t id = win::SetTimer(hwnd, 0, 10, nullptr);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(win::WaitPending(5000)) << "the timer runs";
    // Takes the expiry that was just waited for, so it cannot be mistaken below for a new one.
    win::PumpOnce();
    ASSERT_TRUE(win::DestroyWindow(hwnd));
    // Thirty periods of the timer, long enough for one left running to show itself.
    EXPECT_FALSE(win::WaitPending(300)) << "nothing left to expire";
    EXPECT_FALSE(win::KillTimer(hwnd, id));
  });
}

// CPU time of the whole process, all threads together, in milliseconds: 1 s and 500,000,000 ns
// give 1500.0.
double ProcessCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

TEST_F(TimerTest, AnIdleLoopSleepsInTheKernel) {
  const int32_t id = win::SetTimer(window_.hwnd(), 0, 1000, nullptr);
  ASSERT_NE(id, 0);
  const double cpuBefore = ProcessCpuMs();
  const auto end = Clock::now() + milliseconds(2000);
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    // Rounded up, because a last remainder of 0.4 ms cut down to 0 would turn the end of the wait
    // into a busy loop.
    win::WaitPending(static_cast<int32_t>(std::chrono::ceil<milliseconds>(end - now).count()));
    win::PumpOnce();
  }
  const double cpuUsed = ProcessCpuMs() - cpuBefore;
  // One tick is certain at 1 s; the second falls on the very end of the loop and may be missed.
  EXPECT_GE(Ticks(), 1) << "the loop was running";
  // A twentieth of the two seconds; a loop that polled would use most of them.
  EXPECT_LT(cpuUsed, 100.0) << "milliseconds of CPU over two idle seconds";
  EXPECT_TRUE(win::KillTimer(window_.hwnd(), id));
}

}  // namespace
