// The test fault control: forced failures of the window and timer calls,
// call counts, the fed WSADATA, and that all of it is per thread.

#include "WindowFixture.h"
#include "platform/fault.h"
#include "platform/fault_hook.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

namespace {

using nwtest::NewButton;
using nwtest::RecordingWindow;

// Arms failures with FailNext, then either makes real window and timer calls or asks FaultHit
// directly. An armed failure is used up by one call of its name, while the count rises for calls
// that fail and calls that work alike. A fed WSADATA behaves differently: it stays until it is
// replaced, cleared or reset. The fixture resets before and after each test, since tests on one
// thread share this state, and short-lived threads show that other threads do not.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { win::fault::Reset(); }
  void TearDown() override { win::fault::Reset(); }
};

// Only its address matters: it is a window procedure distinct from RecordingProc, so the tests can
// tell which of the two is installed.
win::LRESULT Proc(win::HWND, int32_t, win::WPARAM, win::LPARAM) { return 0; }

// The call string arms the failure, reads the count and names the test, so it must match the
// hook's name exactly and be a valid gtest name. The function must make that call exactly once per
// run, or the count check fails.
struct Forced {
  const char* call;
  // Makes the call on `hwnd` (a fresh window); true when it succeeded.
  std::function<bool(win::HWND hwnd)> succeeds;
};

void PrintTo(const Forced& f, std::ostream* os) { *os << f.call; }

class ForcedFailureTest : public FaultTest, public ::testing::WithParamInterface<Forced> {};

TEST_P(ForcedFailureTest, FailsOnceThenWorks) {
  const Forced& f = GetParam();
  RecordingWindow window;
  // Read after the window exists, because creating it may be counted too. If the count is 1 here,
  // it has to be 3 at the end.
  const int before = win::fault::Calls(f.call);
  // Arming has to follow the window's creation, or in the CreateWindowExA row the fixture's own
  // window could use up the failure.
  win::fault::FailNext(f.call);
  EXPECT_FALSE(f.succeeds(window.hwnd())) << "the armed call";
  EXPECT_TRUE(f.succeeds(window.hwnd())) << "the call after it";
  EXPECT_EQ(win::fault::Calls(f.call), before + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ForcedFailureTest,
    ::testing::Values(
        Forced{"CreateWindowExA",
               [](win::HWND) {
                 const win::HWND hwnd = NewButton();
                 if (hwnd != 0) win::DestroyWindow(hwnd);
                 return hwnd != 0;
               }},
        Forced{"SetTimer",
               [](win::HWND hwnd) {
                 const int32_t id = win::SetTimer(hwnd, 0, 1000, nullptr);
                 if (id != 0) win::KillTimer(hwnd, id);
                 return id != 0;
               }},
        Forced{"SetWindowLongA",
               [](win::HWND hwnd) {
                 // Success returns the procedure that was replaced, which is non-zero for a live
                 // window, so 0 can stand for failure.
                 return win::SetWindowLongA(hwnd, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&Proc)) != 0;
               }},
        Forced{"SetPropA", [](win::HWND hwnd) { return win::SetPropA(hwnd, "p", 5) && win::GetPropA(hwnd, "p") == 5; }}),
    [](const auto& testInfo) { return std::string(testInfo.param.call); });

TEST_F(FaultTest, AFailedSetPropStoresNothing) {
  RecordingWindow window;
  win::fault::FailNext("SetPropA");
  EXPECT_FALSE(win::SetPropA(window.hwnd(), "p", 5));
  EXPECT_EQ(win::GetPropA(window.hwnd(), "p"), 0);
}

TEST_F(FaultTest, AFailedReplacementKeepsTheProcedure) {
  RecordingWindow window;
  const auto proc = reinterpret_cast<win::LONG_PTR>(&Proc);
  win::fault::FailNext("SetWindowLongA");
  EXPECT_EQ(win::SetWindowLongA(window.hwnd(), win::GWL_WNDPROC, proc), 0);
  // The return value is the procedure in place until now. Had the failed call installed Proc after
  // all, this would return Proc instead of RecordingProc.
  EXPECT_EQ(win::SetWindowLongA(window.hwnd(), win::GWL_WNDPROC, proc),
            reinterpret_cast<win::LONG_PTR>(&nwtest::RecordingProc));
}

TEST_F(FaultTest, FailuresArmedTwiceAreUsedInOrder) {
  // The queue for someCall becomes 10061, then 0, and otherCall has one of its own. Three asks for
  // someCall therefore give hit, hit, miss, and all three are counted.
  win::fault::FailNext("someCall", 10061);
  win::fault::FailNext("someCall");
  win::fault::FailNext("otherCall", 10035);
  // Starts at a value no armed failure uses, so the 0 expected later must have been written by
  // FaultHit.
  int error = -1;
  EXPECT_TRUE(win::detail::FaultHit("someCall", &error));
  EXPECT_EQ(error, 10061);
  EXPECT_TRUE(win::detail::FaultHit("someCall", &error));
  EXPECT_EQ(error, 0) << "0 asks for the call's usual error";
  EXPECT_FALSE(win::detail::FaultHit("someCall", &error));
  EXPECT_TRUE(win::detail::FaultHit("otherCall", &error));
  EXPECT_EQ(error, 10035);
  // With nothing armed, a null error pointer is accepted, and the miss still raises the count to
  // 2.
  EXPECT_FALSE(win::detail::FaultHit("otherCall", nullptr));
  EXPECT_EQ(win::fault::Calls("someCall"), 3);
  EXPECT_EQ(win::fault::Calls("otherCall"), 2);
  EXPECT_EQ(win::fault::Calls("neverMade"), 0);
}

TEST_F(FaultTest, ResetForgetsFailuresCountsAndTheFedRecord) {
  win::WSADATA data{};
  data.wVersion = 0x0101;
  win::fault::FeedWsaData(data);
  win::fault::FailNext("CreateWindowExA");
  // Raises the count to 1, so that the reset below has a count to forget.
  win::detail::FaultHit("someCall", nullptr);
  win::fault::Reset();
  EXPECT_EQ(win::detail::FedWsaData(), nullptr);
  EXPECT_EQ(win::fault::Calls("someCall"), 0);
  const win::HWND hwnd = NewButton();
  EXPECT_NE(hwnd, 0) << "the armed failure was forgotten";
  win::DestroyWindow(hwnd);
  EXPECT_EQ(win::fault::Calls("CreateWindowExA"), 1) << "counting goes on after a reset";
}

TEST_F(FaultTest, FedRecordIsKeptUntilCleared) {
  win::WSADATA data{};
  data.wVersion = 0x0101;
  data.wHighVersion = 0x0202;
  std::strcpy(data.szDescription, "fed description");
  data.iMaxSockets = -1;
  win::fault::FeedWsaData(data);
  // Read twice to show that reading does not use the record up, unlike an armed failure.
  for (int i = 0; i < 2; ++i) {
    const win::WSADATA* fed = win::detail::FedWsaData();
    ASSERT_NE(fed, nullptr);
    EXPECT_EQ(fed->wHighVersion, 0x0202);
    EXPECT_STREQ(fed->szDescription, "fed description");
    EXPECT_EQ(fed->iMaxSockets, -1);
  }
  data.wHighVersion = 0x0303;
  win::fault::FeedWsaData(data);
  EXPECT_EQ(win::detail::FedWsaData()->wHighVersion, 0x0303) << "a second feed replaces the first";
  win::fault::ClearWsaData();
  EXPECT_EQ(win::detail::FedWsaData(), nullptr);
}

TEST_F(FaultTest, ControlIsPerThread) {
  win::fault::FailNext("CreateWindowExA");
  win::WSADATA data{};
  win::fault::FeedWsaData(data);
  // These three start with values the checks below reject, so a thread body that assigned nothing
  // would fail the test.
  bool createdElsewhere = false;
  bool fedElsewhere = true;
  int countedElsewhere = -1;
  std::thread([&] {
    const win::HWND hwnd = NewButton();
    createdElsewhere = hwnd != 0;
    win::DestroyWindow(hwnd);
    fedElsewhere = win::detail::FedWsaData() != nullptr;
    // The count is 0 even though NewButton has just run here: calls are not counted on a thread
    // that has never used the control. The fixture's Reset ran on the main thread only.
    countedElsewhere = win::fault::Calls("CreateWindowExA");
  }).join();
  EXPECT_TRUE(createdElsewhere);
  EXPECT_FALSE(fedElsewhere);
  EXPECT_EQ(countedElsewhere, 0) << "the other thread had not used the control before";
  EXPECT_EQ(NewButton(), 0) << "still armed here";
}

TEST(FaultUnusedTest, NothingHitsOnAThreadThatNeverUsedTheControl) {
  bool hit = true;
  // A new thread is needed because earlier tests may have used the control on the main one.
  std::thread([&] {
    int error = 0;
    hit = win::detail::FaultHit("CreateWindowExA", &error) || win::detail::FedWsaData() != nullptr;
  }).join();
  EXPECT_FALSE(hit);
}

}  // namespace
