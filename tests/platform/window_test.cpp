// Windows: creation, handles, ownership, procedures and props.

#include "WindowFixture.h"
#include "platform/win.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <set>
#include <thread>

namespace {

using nwtest::NewButton;
using nwtest::RecordingWindow;

// Follows windows through their life: creation, the handle, the owning thread, the window
// procedure, the props stored on them, and their end. The rule behind many cases is that a window
// belongs to the thread that made it. Another thread may ask whether it exists and who owns it,
// but its attempts to destroy it, replace its procedure or use its props are refused. Refusals are
// read from the return value, 0 or false, and several cases then check from the owning thread that
// nothing changed. Two short cases at the end cover the tick count, the library instance and the
// process id.
struct CreateCase {
  // Used both in failure output and as the test's name, so it holds only letters and digits.
  const char* what;
  const char* className;
  uint32_t style;
  // When false, the parent passed is 0, meaning none.
  bool desktopParent;
  bool created;
};

// Lets googletest print the case by its label instead of its bytes.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.what; }

class CreateWindowTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateWindowTest, KnowsOnlyTheButtonClassAndADesktopParent) {
  const CreateCase& c = GetParam();
  const win::HWND parent = c.desktopParent ? win::GetDesktopWindow() : 0;
  const win::HWND hwnd =
      win::CreateWindowExA(0, c.className, " ", c.style, 5, 5, 150, 30, parent, 7, win::LibraryInstance(), nullptr);
  // Handles are positive, so a 0 can only mean that no window was made.
  if (c.created) {
    EXPECT_GT(hwnd, 0);
    EXPECT_TRUE(win::IsWindow(hwnd));
    EXPECT_TRUE(win::DestroyWindow(hwnd));
  } else {
    EXPECT_EQ(hwnd, 0);
  }
}

// The class name is matched whole but without regard to case: "button" and "BUTTON" pass, "Butto"
// and "Buttons" do not. A WS_CHILD window needs a parent, while a style of 0 does without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateWindowTest,
    ::testing::Values(CreateCase{"Button", "Button", win::WS_CHILD, true, true},
                      CreateCase{"lower", "button", win::WS_CHILD, true, true},
                      CreateCase{"upper", "BUTTON", win::WS_CHILD, true, true},
                      CreateCase{"TopLevel", "Button", 0, false, true},
                      CreateCase{"ChildWithoutParent", "Button", win::WS_CHILD, false, false},
                      CreateCase{"OtherClass", "Edit", win::WS_CHILD, true, false},
                      CreateCase{"Prefix", "Butto", win::WS_CHILD, true, false},
                      CreateCase{"Longer", "Buttons", win::WS_CHILD, true, false},
                      CreateCase{"Empty", "", win::WS_CHILD, true, false},
                      CreateCase{"NoClass", nullptr, win::WS_CHILD, true, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST(WindowTest, OurWindowsCannotBeParents) {
  RecordingWindow parent;
  // The same class and style succeed under the desktop in the table above, so the parent alone
  // causes this refusal.
  EXPECT_EQ(win::CreateWindowExA(0, "Button", " ", win::WS_CHILD, 0, 0, 1, 1, parent.hwnd(), 0,
                                 win::LibraryInstance(), nullptr),
            0);
}

TEST(WindowTest, DesktopIsAWindowOfNoThread) {
  const win::HWND desktop = win::GetDesktopWindow();
  EXPECT_NE(desktop, 0);
  EXPECT_EQ(win::GetDesktopWindow(), desktop);
  EXPECT_TRUE(win::IsWindow(desktop));
  // A value no answer would give, so the 0 below proves that the call wrote to it.
  uint32_t process = 12345;
  EXPECT_EQ(win::GetWindowThreadProcessId(desktop, &process), 0u);
  EXPECT_EQ(process, 0u);
  // Nothing of ours can be done to it.
  EXPECT_FALSE(win::DestroyWindow(desktop));
  EXPECT_FALSE(win::PostMessageA(desktop, 1024, 0, 0));
  EXPECT_FALSE(win::SetPropA(desktop, "x", 1));
  // The procedure is a valid one, which leaves the desktop itself as the reason for the 0.
  EXPECT_EQ(win::SetWindowLongA(desktop, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&nwtest::RecordingProc)), 0);
}

TEST(WindowTest, HandlesArePositiveDistinctAndNeverReused) {
  // Outlives the rounds, so a handle given again after its window was destroyed is caught too: 3
  // rounds of 50 must give 150 different ones.
  std::set<win::HWND> seen;
  for (int round = 0; round < 3; ++round) {
    std::vector<win::HWND> made;
    for (int i = 0; i < 50; ++i) {
      const win::HWND hwnd = NewButton();
      ASSERT_GT(hwnd, 0);
      EXPECT_NE(hwnd, win::GetDesktopWindow());
      EXPECT_TRUE(seen.insert(hwnd).second) << "handle " << hwnd << " given twice";
      made.push_back(hwnd);
    }
    for (const win::HWND hwnd : made) EXPECT_TRUE(win::DestroyWindow(hwnd));
  }
  // Checked after the last round, when handles from the first have long been followed by newer
  // ones; none may have come back to life.
  for (const win::HWND hwnd : seen) EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST(WindowTest, NoWindowBehindOtherHandles) {
  // The desktop's handle must lie outside this list, since IsWindow is true for it.
  for (const win::HWND hwnd : {0, -1, 2, 3, std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(hwnd);
    EXPECT_FALSE(win::IsWindow(hwnd));
    uint32_t process = 12345;
    // For a handle without a window both answers are 0, the returned thread and the process
    // written through the pointer.
    EXPECT_EQ(win::GetWindowThreadProcessId(hwnd, &process), 0u);
    EXPECT_EQ(process, 0u);
    EXPECT_FALSE(win::DestroyWindow(hwnd));
    EXPECT_FALSE(win::PostMessageA(hwnd, 1024, 0, 0));
  }
}

TEST(WindowTest, DestroyWorksOnceAndOnlyOnTheOwningThread) {
  const win::HWND hwnd = NewButton();
  ASSERT_NE(hwnd, 0);
  // Starts as true, so only a refusal on the other thread can make it false.
  bool destroyedElsewhere = true;
  std::thread([&] { destroyedElsewhere = win::DestroyWindow(hwnd); }).join();
  EXPECT_FALSE(destroyedElsewhere);
  EXPECT_TRUE(win::IsWindow(hwnd));
  // Succeeds because the refused attempt left the window whole.
  EXPECT_TRUE(win::DestroyWindow(hwnd));
  EXPECT_FALSE(win::IsWindow(hwnd));
  EXPECT_FALSE(win::DestroyWindow(hwnd));
}

TEST(WindowTest, OwnerIsTheCreatingThreadOfThisProcess) {
  RecordingWindow window;
  uint32_t process = 0;
  const uint32_t thread = win::GetWindowThreadProcessId(window.hwnd(), &process);
  // The thread is reported by its kernel id, as gettid gives it, not by a pthread handle.
  EXPECT_EQ(thread, static_cast<uint32_t>(::gettid()));
  EXPECT_EQ(process, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(process, win::GetCurrentProcessId());
  // The process pointer may be null when only the thread is wanted.
  EXPECT_EQ(win::GetWindowThreadProcessId(window.hwnd(), nullptr), thread);

  // Seen the same from another thread.
  uint32_t seenThread = 0, seenProcess = 0;
  bool seenAlive = false;
  // Asked from a second thread, the call must still name the owner and not the caller. The join
  // comes before the checks, so the captured variables are read without a race.
  std::thread([&] {
    seenAlive = win::IsWindow(window.hwnd());
    seenThread = win::GetWindowThreadProcessId(window.hwnd(), &seenProcess);
  }).join();
  EXPECT_TRUE(seenAlive);
  EXPECT_EQ(seenThread, thread);
  EXPECT_EQ(seenProcess, process);
}

TEST(WindowTest, WindowsGoWhenTheirThreadEnds) {
  win::HWND hwnd = 0;
  std::thread([&] {
    hwnd = NewButton();
    // The thread ends with a running timer and an undelivered message on its window, so its
    // cleanup has to cope with both.
    win::SetTimer(hwnd, 0, 1000, nullptr);
    win::PostMessageA(hwnd, 1024, 1, 2);  // left undelivered
  }).join();
  // Tells a window that has gone from one that was never made, for which the checks below would
  // pass as well.
  ASSERT_NE(hwnd, 0);
  EXPECT_FALSE(win::IsWindow(hwnd));
  EXPECT_FALSE(win::PostMessageA(hwnd, 1024, 0, 0));
}

// ------------------------------------------------------------- procedures --

win::LRESULT ReturnsSeven(win::HWND, int32_t, win::WPARAM, win::LPARAM) { return 7; }

// Chains to the procedure it replaced, kept here by the test.
win::LONG_PTR gChained = 0;
// Reads gChained at each call, so a test has to store the previous procedure there before this one
// is called.
win::LRESULT AddsOneToPrevious(win::HWND hwnd, int32_t msg, win::WPARAM wParam, win::LPARAM lParam) {
  return win::CallWindowProcA(gChained, hwnd, msg, wParam, lParam) + 1;
}

// Given arguments that share no bits, the result shows each of them, so a lost one is noticed.
win::LRESULT EchoesArguments(win::HWND hwnd, int32_t msg, win::WPARAM wParam, win::LPARAM lParam) {
  return hwnd ^ msg ^ wParam ^ lParam;
}

TEST(WindowProcTest, ReplacementReturnsThePreviousAndChains) {
  const win::HWND hwnd = NewButton();
  ASSERT_NE(hwnd, 0);
  const auto seven = reinterpret_cast<win::LONG_PTR>(&ReturnsSeven);
  const auto addOne = reinterpret_cast<win::LONG_PTR>(&AddsOneToPrevious);

  // The button class's own procedure answers 0.
  const win::LONG_PTR button = win::SetWindowLongA(hwnd, win::GWL_WNDPROC, seven);
  // What comes back stands for the class's own procedure and can be called through CallWindowProcA
  // or set again later.
  ASSERT_NE(button, 0);
  EXPECT_EQ(win::CallWindowProcA(button, hwnd, 1024, 1, 2), 0);

  // Returns the procedure set last, not the button's: each replacement hands back only the one
  // directly before it.
  gChained = win::SetWindowLongA(hwnd, win::GWL_WNDPROC, addOne);
  EXPECT_EQ(gChained, seven);
  // addOne calls the stored ReturnsSeven and adds one: 7 + 1 = 8.
  EXPECT_EQ(win::CallWindowProcA(addOne, hwnd, 1024, 0, 0), 8);

  // Putting the first one back restores it exactly.
  EXPECT_EQ(win::SetWindowLongA(hwnd, win::GWL_WNDPROC, button), addOne);
  // Setting the procedure that should already be in place is a way to read it: the return value
  // names the current one and nothing changes.
  EXPECT_EQ(win::SetWindowLongA(hwnd, win::GWL_WNDPROC, button), button);
  EXPECT_TRUE(win::DestroyWindow(hwnd));
}

TEST(WindowProcTest, CallWindowProcPassesArgumentsAndResult) {
  const auto echo = reinterpret_cast<win::LONG_PTR>(&EchoesArguments);
  // Each argument fills a hex digit of its own, giving 0x43210; an argument dropped on the way
  // would leave a 0 in its place.
  EXPECT_EQ(win::CallWindowProcA(echo, 0x10, 0x200, 0x3000, 0x40000), 0x10 ^ 0x200 ^ 0x3000 ^ 0x40000);
  // A negative handle and a negative result come through with their sign.
  EXPECT_EQ(win::CallWindowProcA(echo, -1, 0, 0, 0), -1);
  // A null procedure is not called; the answer is simply 0.
  EXPECT_EQ(win::CallWindowProcA(0, 1, 2, 3, 4), 0);
}

TEST(WindowProcTest, RefusedReplacementsLeaveTheProcedure) {
  RecordingWindow window;
  const auto seven = reinterpret_cast<win::LONG_PTR>(&ReturnsSeven);
  const auto recording = reinterpret_cast<win::LONG_PTR>(&nwtest::RecordingProc);
  const win::HWND gone = NewButton();
  ASSERT_TRUE(win::DestroyWindow(gone));
  struct Refused {
    const char* what;
    win::HWND hwnd;
    int32_t index;
    win::LONG_PTR value;
  };
  // Each row breaks one condition and keeps the others valid, so every 0 has a single cause.
  for (const Refused& r : {Refused{"other index", window.hwnd(), -21, seven},
                           Refused{"positive index", window.hwnd(), 4, seven},
                           Refused{"null procedure", window.hwnd(), win::GWL_WNDPROC, 0},
                           Refused{"no window", 0, win::GWL_WNDPROC, seven},
                           Refused{"destroyed window", gone, win::GWL_WNDPROC, seven}}) {
    SCOPED_TRACE(r.what);
    // A successful call would return the previous procedure, which is not null, so 0 stands for a
    // refusal.
    EXPECT_EQ(win::SetWindowLongA(r.hwnd, r.index, r.value), 0);
  }
  // Still the recording procedure.
  EXPECT_EQ(win::SetWindowLongA(window.hwnd(), win::GWL_WNDPROC, recording), recording);

  // Starts at 1 so that the 0 must come from the refused call.
  win::LONG_PTR fromOtherThread = 1;
  std::thread([&] { fromOtherThread = win::SetWindowLongA(window.hwnd(), win::GWL_WNDPROC, seven); }).join();
  EXPECT_EQ(fromOtherThread, 0);
  // The other thread's attempt changed nothing: the recording procedure is still the current one.
  EXPECT_EQ(win::SetWindowLongA(window.hwnd(), win::GWL_WNDPROC, recording), recording);
}

// ------------------------------------------------------------------ props --

TEST(WindowPropTest, StoreReadRemove) {
  RecordingWindow window;
  const win::HWND hwnd = window.hwnd();
  // Its address is stored as a prop, to show that a pointer survives the trip through LONG_PTR.
  int object = 0;
  const auto pointer = reinterpret_cast<win::LONG_PTR>(&object);
  struct Value {
    const char* name;
    win::LONG_PTR value;
  };
  // Several names begin alike, and the values include both ends of the LONG_PTR range, a negative
  // number and a pointer.
  const Value values[] = {{"C65536", 1},
                          {"65536", pointer},
                          {"65536#17427C", std::numeric_limits<win::LONG_PTR>::max()},
                          {"65536#17427#1", std::numeric_limits<win::LONG_PTR>::min()},
                          {"a much longer name than fits in a short string", -1},
                          {"", 42}};
  // A name that was never set reads as 0, so a stored 0 could not be told from a missing one by
  // reading alone.
  for (const Value& v : values) EXPECT_EQ(win::GetPropA(hwnd, v.name), 0) << v.name;
  // Everything is stored before anything is read back, so two names sharing one entry would show
  // as an overwritten value.
  for (const Value& v : values) EXPECT_TRUE(win::SetPropA(hwnd, v.name, v.value)) << v.name;
  for (const Value& v : values) EXPECT_EQ(win::GetPropA(hwnd, v.name), v.value) << v.name;
  EXPECT_EQ(reinterpret_cast<int*>(win::GetPropA(hwnd, "65536")), &object);

  // Overwriting keeps one entry: removing it once leaves nothing.
  EXPECT_TRUE(win::SetPropA(hwnd, "C65536", 2));
  EXPECT_EQ(win::GetPropA(hwnd, "C65536"), 2);
  // Removing returns the value that was stored; a second removal finds nothing and returns 0.
  EXPECT_EQ(win::RemovePropA(hwnd, "C65536"), 2);
  EXPECT_EQ(win::GetPropA(hwnd, "C65536"), 0);
  EXPECT_EQ(win::RemovePropA(hwnd, "C65536"), 0);

  // Names are whole names, not prefixes.
  EXPECT_EQ(win::GetPropA(hwnd, "65536#17427"), 0);
  EXPECT_EQ(win::GetPropA(hwnd, "65536#17427#"), 0);
  // Removing one name leaves the other that starts the same, as the next line checks.
  EXPECT_EQ(win::RemovePropA(hwnd, "65536#17427#1"), std::numeric_limits<win::LONG_PTR>::min());
  EXPECT_EQ(win::GetPropA(hwnd, "65536#17427C"), std::numeric_limits<win::LONG_PTR>::max());
}

TEST(WindowPropTest, EachWindowHasItsOwnStore) {
  RecordingWindow a, b;
  EXPECT_TRUE(win::SetPropA(a.hwnd(), "n", 1));
  EXPECT_TRUE(win::SetPropA(b.hwnd(), "n", 2));
  EXPECT_EQ(win::GetPropA(a.hwnd(), "n"), 1);
  EXPECT_EQ(win::GetPropA(b.hwnd(), "n"), 2);
  // The same name on the other window keeps its value of 2.
  EXPECT_EQ(win::RemovePropA(a.hwnd(), "n"), 1);
  EXPECT_EQ(win::GetPropA(b.hwnd(), "n"), 2);
}

TEST(WindowPropTest, NoStoreWithoutAWindowOfThisThread) {
  const win::HWND gone = NewButton();
  // Set before the window goes, so a store that outlived its window would give 5 below instead of
  // 0.
  ASSERT_TRUE(win::SetPropA(gone, "n", 5));
  ASSERT_TRUE(win::DestroyWindow(gone));
  for (const win::HWND hwnd : {0, gone}) {
    SCOPED_TRACE(hwnd);
    EXPECT_FALSE(win::SetPropA(hwnd, "n", 1));
    EXPECT_EQ(win::GetPropA(hwnd, "n"), 0);
    EXPECT_EQ(win::RemovePropA(hwnd, "n"), 0);
  }

  RecordingWindow window;
  // On a live window of this thread the null name is the only reason left for a refusal.
  EXPECT_FALSE(win::SetPropA(window.hwnd(), nullptr, 1));
  EXPECT_EQ(win::GetPropA(window.hwnd(), nullptr), 0);
  EXPECT_EQ(win::RemovePropA(window.hwnd(), nullptr), 0);

  ASSERT_TRUE(win::SetPropA(window.hwnd(), "n", 9));
  bool setElsewhere = true;
  // Starts at -1, since from another thread the prop must read as 0, like one that is not there,
  // and not as the stored 9.
  win::LONG_PTR readElsewhere = -1;
  std::thread([&] {
    setElsewhere = win::SetPropA(window.hwnd(), "n", 1);
    readElsewhere = win::GetPropA(window.hwnd(), "n");
  }).join();
  EXPECT_FALSE(setElsewhere);
  EXPECT_EQ(readElsewhere, 0);
  // The value is the one set by the owner, untouched by the other thread's attempt to store 1.
  EXPECT_EQ(win::GetPropA(window.hwnd(), "n"), 9);
}

// ----------------------------------------------------------------- kernel --

TEST(KernelTest, TickCountFollowsTheMonotonicClock) {
  const uint32_t before = win::GetTickCount();
  win::Sleep(30);
  // With 4294967280 before the wrap and 16 after it, the difference is still 32.
  const uint32_t elapsed = win::GetTickCount() - before;  // unsigned: right across a wrap
  EXPECT_GE(elapsed, 30u);
  // Wide enough for a slow machine, yet it would catch a count in microseconds, where 30 ms would
  // read as 30000.
  EXPECT_LT(elapsed, 5000u);
}

TEST(KernelTest, InstanceAndProcess) {
  EXPECT_NE(win::LibraryInstance(), 0);
  EXPECT_EQ(win::LibraryInstance(), win::LibraryInstance());
  EXPECT_EQ(win::GetCurrentProcessId(), static_cast<uint32_t>(::getpid()));
}

}  // namespace
