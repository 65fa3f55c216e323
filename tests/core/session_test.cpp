/*
 * Checks the Winsock session that nwWinsockInfo objects hold together through a use count. The
 * first object starts Winsock and brings up the notify window and the shared timer, later ones
 * only raise the count, and the release of the last one takes everything down. Each path is seen
 * from two sides: through the nw:: functions and through win:: calls that ask whether sockets and
 * windows really work. win::fault makes a named call fail once, counts calls, or supplies the
 * start-up record, and it has to be armed before the object under test is made. The last tests
 * cover the window class and the information object directly, without the fixture.
 */
#include "core/MessageHooks.h"
#include "core/Session.h"
#include "core/nwTimer.h"
#include "norvane5/nwWinsockInfo.h"
#include "norvane5/nwhWnd.h"
#include "platform/fault.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Whether Winsock is started for the process: socket calls fail with
// WSANOTINITIALISED while it is not. Tells a clean-up that happened from
// one that did not.
bool WinsockUp() {
  const win::SOCKET s = win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
  if (s == win::INVALID_SOCKET) {
    // A socket that fails for another reason is reported here, so it cannot pass for a finished
    // clean-up.
    EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
    return false;
  }
  win::closesocket(s);
  return true;
}

// Holds each test between two checks that no session is up, so one test cannot lean on, or leave
// behind, the session of another.
class Session : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the probe below: a failure still armed for "socket" would make WinsockUp answer
    // wrongly.
    win::fault::Reset();
    ASSERT_EQ(nw::WinsockUseCount(), 0);
    // Asked apart from the use count, because a start-up made directly through win::WSAStartup
    // does not show in that count.
    ASSERT_FALSE(WinsockUp());
  }
  void TearDown() override {
    win::fault::Reset();
    // The locals of the test body are destroyed by now, so a count above 0 means a release that
    // did not reach the session.
    EXPECT_EQ(nw::WinsockUseCount(), 0);
    EXPECT_EQ(nw::NotifyWindow(), nullptr);
  }
};

TEST_F(Session, OneStartUpAndOneCleanUpWhateverTheReleaseOrder) {
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "first released first" : "last released first");
    // Sets the call counts back too, so that each pass can expect exactly one WSAStartup.
    win::fault::Reset();
    auto first = nwWinsockInfo::New();
    // Kept as a number, so that the window can still be asked about after its owner has gone.
    const int32_t hwnd = nw::NotifyHandle();
    ASSERT_NE(hwnd, 0);
    EXPECT_TRUE(win::IsWindow(hwnd));
    ASSERT_NE(nw::SharedTimer(), nullptr);
    auto second = nwWinsockInfo::New();
    // The second object joins the running session: same window, count 2, and still one WSAStartup.
    EXPECT_EQ(nw::NotifyHandle(), hwnd);
    EXPECT_EQ(nw::WinsockUseCount(), 2);
    EXPECT_EQ(win::fault::Calls("WSAStartup"), 1);

    (firstGoesFirst ? first : second).reset();
    EXPECT_EQ(nw::WinsockUseCount(), 1);
    EXPECT_TRUE(win::IsWindow(hwnd));
    EXPECT_TRUE(WinsockUp());
    const auto& remaining = firstGoesFirst ? second : first;
    EXPECT_TRUE(static_cast<bool>(remaining->Usable()));

    (firstGoesFirst ? second : first).reset();
    EXPECT_EQ(nw::WinsockUseCount(), 0);
    EXPECT_FALSE(WinsockUp());
    // Neither release started Winsock again, so the count of start-ups is the same as before them.
    EXPECT_EQ(win::fault::Calls("WSAStartup"), 1);
    EXPECT_FALSE(win::IsWindow(hwnd));
    EXPECT_EQ(nw::SharedTimer(), nullptr);
    EXPECT_EQ(nw::NotifyHandle(), 0);
    EXPECT_FALSE(nw::Winsock().Usable);
  }
}

TEST_F(Session, ANewSessionGetsANewWindowAndTimer) {
  auto info = nwWinsockInfo::New();
  const int32_t firstWindow = nw::NotifyHandle();
  // Used only while info holds the session; after the reset the timer has to be fetched again.
  const nwTimer* firstTimer = nw::SharedTimer();
  ASSERT_NE(firstTimer, nullptr);
  EXPECT_GT(firstTimer->TimerID(), 0);
  info.reset();

  info = nwWinsockInfo::New();
  EXPECT_NE(nw::NotifyHandle(), 0);
  EXPECT_NE(nw::NotifyHandle(), firstWindow);
  EXPECT_FALSE(win::IsWindow(firstWindow));
  ASSERT_NE(nw::SharedTimer(), nullptr);
  EXPECT_GT(nw::SharedTimer()->TimerID(), 0);
  // The count fell to 0 in between, so the second object needed a start-up of its own.
  EXPECT_EQ(win::fault::Calls("WSAStartup"), 2);
}

TEST_F(Session, AFailedStartUpIsRetriedByTheNextObject) {
  // Fails one call only: the first object meets it, the second one starts normally without a
  // reset.
  win::fault::FailNext("WSAStartup");
  auto failed = nwWinsockInfo::New();
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  EXPECT_EQ(nw::NotifyWindow(), nullptr);
  EXPECT_EQ(nw::NotifyHandle(), 0);
  EXPECT_EQ(nw::SharedTimer(), nullptr);
  // The object exists all the same and reads as an empty record: false, zeros and an empty
  // description.
  EXPECT_FALSE(static_cast<bool>(failed->Usable()));
  EXPECT_EQ(failed->Usable(), nw::Boolean(false));
  EXPECT_EQ(failed->Description(), "");
  EXPECT_EQ(failed->VersionMajor(), 0);
  EXPECT_EQ(failed->VersionMinor(), 0);
  EXPECT_EQ(failed->MaxSockets(), 0);
  EXPECT_EQ(failed->MaxUDPData(), 0);
  // The library name does not depend on a start-up having worked.
  EXPECT_EQ(failed->Library(), "ws2_32.dll");

  auto working = nwWinsockInfo::New();
  // The failed call is counted as well: one failure and one success make 2.
  EXPECT_EQ(win::fault::Calls("WSAStartup"), 2);
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  EXPECT_TRUE(static_cast<bool>(working->Usable()));
  EXPECT_EQ(working->Usable(), nw::Boolean(true));
  EXPECT_NE(nw::NotifyHandle(), 0);
  // Both read the one session while it is up.
  EXPECT_TRUE(static_cast<bool>(failed->Usable()));

  // The failed object's release is not matched by a start-up: it must not
  // end the session the working object holds.
  failed.reset();
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  EXPECT_TRUE(static_cast<bool>(working->Usable()));
  EXPECT_TRUE(WinsockUp());
  working.reset();
  EXPECT_FALSE(WinsockUp());
}

// A release without a start-up leaves the count at 0 and ends nobody's
// Winsock: here another start-up of the process stands for the other user.
TEST_F(Session, StopWithoutStartStaysAtZeroAndCleansNothingUp) {
  // Goes past nw::StartWinsock on purpose, so Winsock is up while the use count stays 0.
  win::WSADATA data{};
  ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  nw::StopWinsock();
  // Twice, so that a count sinking below zero would show: from -2 the start below would give -1,
  // not 1.
  nw::StopWinsock();
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  EXPECT_FALSE(nw::Winsock().Usable);
  EXPECT_TRUE(WinsockUp());

  EXPECT_TRUE(nw::StartWinsock());
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  nw::StopWinsock();
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  EXPECT_TRUE(WinsockUp());  // the other start-up still stands
  // Pairs with the direct start-up above; without it the next SetUp would find Winsock still
  // running.
  win::WSACleanup();
}

// Winsock counts start-ups per process: a thread whose start-up failed must
// not take away the session another thread holds.
TEST_F(Session, AnUnmatchedReleaseLeavesAnotherThreadsSessionAlone) {
  // Guards both flags; the one condition variable serves both directions, first "started", then
  // "release".
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false;
  std::thread holder([&] {
    auto info = nwWinsockInfo::New();
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    // Gives up the mutex while waiting, which lets the main thread see started and later set
    // release.
    changed.wait(lock, [&] { return release; });
    info.reset();
  });
  {
    std::unique_lock lock(mutex);
    // The predicate also covers a holder that notified before this wait began.
    changed.wait(lock, [&] { return started; });
  }
  // Armed only once the holder has started, so the failure cannot hit the holder's own start-up.
  win::fault::FailNext("WSAStartup");
  nwWinsockInfo::New().reset();

  const win::SOCKET s = win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
  // Not an ASSERT: returning before the join would destroy a running std::thread, which terminates
  // the process.
  EXPECT_NE(s, win::INVALID_SOCKET) << "Winsock error " << win::WSAGetLastError();
  if (s != win::INVALID_SOCKET) win::closesocket(s);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  holder.join();
}

TEST_F(Session, RecordsTheFactsOfTheStartUp) {
  auto info = nwWinsockInfo::New();
  EXPECT_EQ(info->VersionMajor(), 1);
  EXPECT_EQ(info->VersionMinor(), 1);
  EXPECT_TRUE(static_cast<bool>(info->Usable()));
  EXPECT_EQ(info->Library(), "ws2_32.dll");
  EXPECT_GT(info->MaxSockets(), 0);
  EXPECT_GT(info->MaxUDPData(), 0);
  EXPECT_EQ(info->Description(), nw::Winsock().Description);
}

// One start-up record to feed in, with the values the object must then report.
struct FedData {
  const char* name;
  std::string description;  // written into szDescription, cut at 257 bytes
  // The low byte is the major number and the high byte the minor one: 0x0102 reads as 2.1, and
  // 0x8101 as 1 and 129.
  uint16_t version;
  // Signed 16-bit fields whose bits must be read as unsigned: 0xFFF0 is -16 here and has to come
  // out as 65520.
  int16_t maxSockets, maxUdp;
  std::string expectDescription;
  int32_t expectMajor, expectMinor, expectSockets, expectUdp;
};

// The first case passes the length 18 (8 letters, the zero, 9 more characters), as a plain literal
// would end at its zero. The second fills the field to its last byte and leaves no terminator.
std::vector<FedData> FedCases() {
  return {
      {"cut at the first zero", std::string("Emulated\0 trailing", 18), 0x0101, 100, 8192,
       "Emulated", 1, 1, 100, 8192},
      {"257 bytes without a zero", std::string(257, 'x'), 0x0101, 32767, 32767,
       std::string(257, 'x'), 1, 1, 32767, 32767},
      {"top bit set in the limits", "d", 0x0101, static_cast<int16_t>(0x8000),
       static_cast<int16_t>(0xFFF0), "d", 1, 1, 32768, 65520},
      {"all limits at 65535", "", 0x0101, -1, -1, "", 1, 1, 65535, 65535},
      {"a version word of 2.1", "v", 0x0102, 0, 0, "v", 2, 1, 0, 0},
      {"a minor number with its top bit", "v", 0x8101, 1, 1, "v", 1, 0x81, 1, 1},
  };
}

TEST_F(Session, RecordsAFedRecordWithUnsignedLimitsAndADescriptionCut) {
  for (const FedData& c : FedCases()) {
    SCOPED_TRACE(c.name);
    win::WSADATA data{};
    data.wVersion = c.version;
    // Version 2.2 is expected by no case, so reading this field instead of wVersion would fail.
    data.wHighVersion = 0x0202;
    // Copies no terminator; for shorter texts the zeros from data{} end the string.
    std::memcpy(data.szDescription, c.description.data(),
                std::min(c.description.size(), sizeof data.szDescription));
    std::memcpy(data.szSystemStatus, "Running", 8);
    data.iMaxSockets = c.maxSockets;
    data.iMaxUdpDg = c.maxUdp;
    // Has to come before the object is made, since the record is taken over at start-up.
    win::fault::FeedWsaData(data);
    {
      // The inner scope releases the object, so the checks after it see the record emptied and the
      // next case starts up anew.
      auto info = nwWinsockInfo::New();
      ASSERT_TRUE(static_cast<bool>(info->Usable()));
      EXPECT_EQ(info->Description(), c.expectDescription);
      EXPECT_EQ(info->VersionMajor(), c.expectMajor);
      EXPECT_EQ(info->VersionMinor(), c.expectMinor);
      EXPECT_EQ(info->MaxSockets(), c.expectSockets);
      EXPECT_EQ(info->MaxUDPData(), c.expectUdp);
    }
    win::fault::ClearWsaData();
    EXPECT_EQ(nw::Winsock().Description, "");
    EXPECT_EQ(nw::Winsock().MaxUDPData, 0);
  }
}

// Without a window the session still starts; the timer has nowhere to run.
TEST_F(Session, StartsWithoutAWindowWhenCreationFails) {
  win::fault::FailNext("CreateWindowExA");
  auto info = nwWinsockInfo::New();
  EXPECT_TRUE(static_cast<bool>(info->Usable()));
  // The window object is there, only its handle is 0.
  ASSERT_NE(nw::NotifyWindow(), nullptr);
  EXPECT_EQ(nw::NotifyHandle(), 0);
  ASSERT_NE(nw::SharedTimer(), nullptr);
  // -1 stands for a timer that could not start or was destroyed, 0 for one never started.
  EXPECT_EQ(nw::SharedTimer()->TimerID(), -1);
}

TEST_F(Session, ATimerThatCannotStartReadsMinusOne) {
  win::fault::FailNext("SetTimer");
  auto info = nwWinsockInfo::New();
  ASSERT_NE(nw::SharedTimer(), nullptr);
  EXPECT_EQ(nw::SharedTimer()->TimerID(), -1);
  EXPECT_NE(nw::NotifyHandle(), 0);
}

// Subscriber that notes every WM_TIMER it receives with its time of arrival.
class TickCounter : public nwSubclass {
 public:
  int32_t WindowProc(int32_t, int32_t iMsg, int32_t wParam, int32_t lParam) override {
    // For WM_TIMER wParam is the timer's id. The steady clock keeps the gaps right when the system
    // time is changed.
    if (iMsg == win::WM_TIMER) ticks.push_back({wParam, lParam, std::chrono::steady_clock::now()});
    return 0;
  }
  struct Tick {
    int32_t id, lParam;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Tick> ticks;
  std::size_t CountOf(int32_t id) const {
    std::size_t n = 0;
    for (const Tick& t : ticks) n += t.id == id;
    return n;
  }
};

// The shared timer ticks about once a second for as long as the session
// is held. A second timer on the window, started twice, runs once: the
// second start stops the first.
TEST_F(Session, TicksArriveAboutOnceASecondAndARestartedTimerRunsOnce) {
  auto info = nwWinsockInfo::New();
  auto counter = std::make_shared<TickCounter>();
  const int32_t hwnd = nw::NotifyHandle();
  nw::SubscribeMessage(counter, hwnd, win::WM_TIMER);
  const int32_t shared = nw::SharedTimer()->TimerID();
  ASSERT_GT(shared, 0);

  // Declared after info, so it is destroyed before info lets go of the session.
  nwTimer restarted;
  EXPECT_EQ(restarted.TimerID(), 0);
  restarted.CreateTimer();
  const int32_t first = restarted.TimerID();
  restarted.CreateTimer();
  const int32_t second = restarted.TimerID();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_NE(first, shared);
  ASSERT_NE(second, shared);

  // Three ticks take about three seconds; the limit of six leaves room for a slow machine.
  ASSERT_TRUE(nwtest::PumpUntil([&] { return counter->CountOf(shared) >= 3; }, 6s));
  std::vector<std::chrono::steady_clock::time_point> sharedTicks;
  for (const auto& tick : counter->ticks) {
    EXPECT_EQ(tick.lParam, 0);
    if (tick.id == shared) sharedTicks.push_back(tick.at);
  }
  for (std::size_t i = 1; i < sharedTicks.size(); ++i) {
    const auto gap = sharedTicks[i] - sharedTicks[i - 1];
    EXPECT_GT(gap, 500ms);
    EXPECT_LT(gap, 2000ms);
  }
  // The restart may be given the same id again, and then ticks under it are expected.
  if (first != second) {
    EXPECT_EQ(counter->CountOf(first), 0u);
  }
  EXPECT_GE(counter->CountOf(second), 1u);
  // With 3 shared ticks this allows 4; two timers running under one id would bring about 6.
  EXPECT_LE(counter->CountOf(second), counter->CountOf(shared) + 1);

  restarted.DestroyTimer();
  EXPECT_EQ(restarted.TimerID(), -1);
  restarted.DestroyTimer();
  EXPECT_EQ(restarted.TimerID(), -1);
  nw::UnsubscribeMessage(counter.get(), hwnd, win::WM_TIMER);
}

TEST(NotifyWindowClass, CreateReplacesDestroyForgetsAndTheDestructorDestroys) {
  auto window = nwhWnd::New();
  EXPECT_EQ(window->Handle(), 0);
  window->Destroy();  // nothing to destroy
  EXPECT_EQ(window->Handle(), 0);

  window->Create();
  const int32_t first = window->Handle();
  ASSERT_NE(first, 0);
  EXPECT_TRUE(win::IsWindow(first));
  EXPECT_TRUE(nw::IsOwnWindow(first));

  window->Create();
  const int32_t second = window->Handle();
  ASSERT_NE(second, 0);
  // The checks that follow need two different handles, or the old window could not be told from
  // the new.
  EXPECT_NE(second, first);
  EXPECT_FALSE(win::IsWindow(first));
  EXPECT_TRUE(win::IsWindow(second));

  window->Destroy();
  EXPECT_EQ(window->Handle(), 0);
  EXPECT_FALSE(win::IsWindow(second));

  window->Create();
  const int32_t third = window->Handle();
  ASSERT_TRUE(win::IsWindow(third));
  // No Destroy before this, so it is the destructor that has to remove the window.
  window.reset();
  EXPECT_FALSE(win::IsWindow(third));
}

TEST(NotifyWindowClass, CreationFailureLeavesNoHandle) {
  win::fault::Reset();
  auto window = nwhWnd::New();
  win::fault::FailNext("CreateWindowExA");
  window->Create();
  EXPECT_EQ(window->Handle(), 0);
  window->Create();
  EXPECT_NE(window->Handle(), 0);
  win::fault::Reset();
}

TEST(InformationObject, MachineNameIsAskedAnewOnEveryRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the host name needs root";
  // The name is changed in a UTS namespace of a child process only; the
  // child starts afresh so that it shares no reactor with this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes tell the outcomes apart: 3 no namespace, 4 renaming failed, 1 a wrong name, 0
  // success. The old name must differ from the new one, or a remembered name would pass. The
  // object is released by hand because _Exit runs no destructors.
  EXPECT_EXIT(
      {
        if (::unshare(CLONE_NEWUTS) != 0) std::_Exit(3);
        auto info = nwWinsockInfo::New();
        const std::string before = info->MachineName();
        const char* renamed = "nw-renamed-host";
        if (::sethostname(renamed, std::strlen(renamed)) != 0) std::_Exit(4);
        const bool ok = before != renamed && info->MachineName() == renamed;
        info.reset();
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(InformationObject, TwoObjectsShareOneSession) {
  // No fixture here, so the call counts are cleared by the test itself.
  win::fault::Reset();
  auto a = nwWinsockInfo::New();
  auto b = nwWinsockInfo::New();
  a.reset();
  EXPECT_TRUE(static_cast<bool>(b->Usable()));
  EXPECT_EQ(b->VersionMajor(), 1);
  EXPECT_EQ(win::fault::Calls("WSAStartup"), 1);
  b.reset();
  EXPECT_FALSE(WinsockUp());
}

}  // namespace

namespace {

// Whether IPv6 is there is what making an IPv6 socket says; a socket that
// cannot be made says no.
TEST(WinsockInfoIPv6, TellsWhetherAnIPv6SocketCanBeMade) {
  win::fault::Reset();
  auto info = nwWinsockInfo::New();
  // Only the difference is checked, so socket calls made earlier do not matter.
  const int before = win::fault::Calls("socket");
  EXPECT_TRUE(info->IPv6Available().IsTrue()) << "the test machine and its namespace have IPv6";
  EXPECT_EQ(win::fault::Calls("socket"), before + 1);
  win::fault::FailNext("socket");
  // The first answer was yes, so a no here shows that the object asks again instead of
  // remembering.
  EXPECT_FALSE(info->IPv6Available().IsTrue());
  win::fault::Reset();
}

}  // namespace
