#include "core/MessageHooks.h"

#include "norvane5/nwhWnd.h"
#include "platform/fault.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The window's own procedure as the registry finds it: it records its
// calls and answers a value no subscriber uses.
constexpr int32_t kPreviousResult = 4242;
Log* previousLog = nullptr;
int32_t RecordingProc(int32_t, int32_t, int32_t, int32_t) {
  if (previousLog != nullptr) previousLog->push_back("prev");
  return kPreviousResult;
}
// Another procedure the window may have when it is hooked again.
constexpr int32_t kOtherPreviousResult = 4343;
int32_t OtherProc(int32_t, int32_t, int32_t, int32_t) {
  if (previousLog != nullptr) previousLog->push_back("other");
  return kOtherPreviousResult;
}

constexpr int32_t kMessage = 17475;
constexpr int32_t kOtherMessage = 275;
constexpr int32_t kUnsubscribed = 0x4321;

class Probe : public nwSubclass {
 public:
  Probe(std::string name, Log& log, int32_t result, EMsgResponse response)
      : name_(std::move(name)), log_(log), result_(result), response_(response) {}
  ~Probe() override {
    if (onDestroy) onDestroy(this);
  }

  EMsgResponse MsgResponse() override {
    ++responseReads;
    return response_;
  }
  void MsgResponse(EMsgResponse value) override { response_ = value; }
  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) override {
    if (ownValue && wParam != *ownValue) return 0;  // not this probe's: no trace
    log_.push_back(name_);
    last = {hwnd, iMsg, wParam, lParam};
    if (during) during();
    return result_;  // read after the action: the probe must still be alive
  }

  const std::string& Name() const { return name_; }

  std::function<void()> during;
  std::function<void(Probe*)> onDestroy;
  std::optional<int32_t> ownValue;  // the only wParam the probe acts on, as a keyed subscriber
  int responseReads = 0;
  struct {
    int32_t hwnd, msg, wParam, lParam;
  } last{};

 private:
  std::string name_;
  Log& log_;
  int32_t result_;
  EMsgResponse response_;
};

class Hooks : public testing::Test {
 protected:
  void SetUp() override {
    win::fault::Reset();
    previousLog = &log_;
    window_ = nwhWnd::New();
    window_->Create();
    hwnd_ = window_->Handle();
    ASSERT_NE(hwnd_, 0);
    ASSERT_NE(win::SetWindowLongA(hwnd_, win::GWL_WNDPROC, Proc(&RecordingProc)), 0);
  }
  void TearDown() override {
    window_.reset();
    previousLog = nullptr;
    win::fault::Reset();
  }

  static win::LONG_PTR Proc(win::WNDPROC proc) { return reinterpret_cast<win::LONG_PTR>(proc); }

  std::shared_ptr<Probe> Make(const std::string& name, int32_t result,
                              EMsgResponse response = emrConsume) {
    return std::make_shared<Probe>(name, log_, result, response);
  }
  void Subscribe(const std::shared_ptr<Probe>& probe, int32_t message = kMessage) {
    nw::SubscribeMessage(probe, hwnd_, message);
  }
  void Unsubscribe(const Probe* probe, int32_t message = kMessage) {
    nw::UnsubscribeMessage(probe, hwnd_, message);
  }
  // A message as the window's procedure receives it.
  int32_t Send(int32_t message = kMessage, int32_t wParam = 7, int32_t lParam = 9) {
    return nw::SubclassProc(hwnd_, message, wParam, lParam);
  }
  // The procedure in place now, read by swapping it out and back in.
  win::LONG_PTR CurrentProc() {
    const win::LONG_PTR current = win::SetWindowLongA(hwnd_, win::GWL_WNDPROC, Proc(&RecordingProc));
    win::SetWindowLongA(hwnd_, win::GWL_WNDPROC, current);
    return current;
  }

  // The registry's named values on the window.
  win::LONG_PTR Value(const std::string& name) { return win::GetPropA(hwnd_, name.c_str()); }
  win::LONG_PTR WindowCount() { return Value("C" + std::to_string(hwnd_)); }
  win::LONG_PTR SavedProc() { return Value(std::to_string(hwnd_)); }
  win::LONG_PTR MessageCount(int32_t message = kMessage) {
    return Value(std::to_string(hwnd_) + "#" + std::to_string(message) + "C");
  }
  win::LONG_PTR Position(int position, int32_t message = kMessage) {
    return Value(std::to_string(hwnd_) + "#" + std::to_string(message) + "#" + std::to_string(position));
  }
  static win::LONG_PTR Address(const std::shared_ptr<Probe>& probe) {
    return reinterpret_cast<win::LONG_PTR>(static_cast<nwSubclass*>(probe.get()));
  }
  // The subscriber list of a message as the named values hold it.
  std::vector<win::LONG_PTR> ListOf(int32_t message = kMessage) {
    std::vector<win::LONG_PTR> list;
    const win::LONG_PTR n = MessageCount(message);
    for (int p = 1; p <= n; ++p) list.push_back(Position(p, message));
    EXPECT_EQ(Position(static_cast<int>(n) + 1, message), 0) << "a value past the count";
    return list;
  }

  Log log_;
  std::shared_ptr<nwhWnd> window_;
  int32_t hwnd_ = 0;
};

TEST_F(Hooks, SubscribersAreCalledInOrderAndTheLastOneAnswers) {
  auto a = Make("A", 1), b = Make("B", 2);
  Subscribe(a);
  Subscribe(b);
  EXPECT_EQ(Send(kMessage, 11, -12), 2);
  EXPECT_EQ(log_, (Log{"A", "B"}));
  EXPECT_EQ(a->last.hwnd, hwnd_);
  EXPECT_EQ(a->last.msg, kMessage);
  EXPECT_EQ(a->last.wParam, 11);
  EXPECT_EQ(b->last.lParam, -12);
  Unsubscribe(a.get());
  Unsubscribe(b.get());
}

// Which subscribers' answers are read, and when: only the first one's
// before its call, only the last one's after its call.
TEST_F(Hooks, PreAndPostProcessingFollowTheFirstAndTheLastSubscriber) {
  struct Case {
    const char* name;
    std::vector<EMsgResponse> responses;
    int switchTo;  // a single subscriber's answer after its call, -1 for no change
    Log expectLog;
    int32_t expectResult;
  };
  const auto invalid = static_cast<EMsgResponse>(3);
  const Case cases[] = {
      {"consume", {emrConsume}, -1, {"S1"}, 1},
      {"preprocess", {emrPreprocess}, -1, {"prev", "S1"}, 1},
      {"postprocess", {emrPostProcess}, -1, {"S1", "prev"}, kPreviousResult},
      {"another number", {invalid}, -1, {"S1"}, 1},
      {"pre then post during the call", {emrPreprocess}, emrPostProcess, {"prev", "S1"}, 1},
      {"consume then post during the call", {emrConsume}, emrPostProcess, {"S1", "prev"}, kPreviousResult},
      {"post then consume during the call", {emrPostProcess}, emrConsume, {"S1"}, 1},
      {"first pre", {emrPreprocess, emrConsume}, -1, {"prev", "S1", "S2"}, 2},
      {"last post", {emrConsume, emrPostProcess}, -1, {"S1", "S2", "prev"}, kPreviousResult},
      {"first post is not read after", {emrPostProcess, emrConsume}, -1, {"S1", "S2"}, 2},
      {"last pre is not read before", {emrConsume, emrPreprocess}, -1, {"S1", "S2"}, 2},
      {"pre and post run it once", {emrPreprocess, emrPostProcess}, -1, {"prev", "S1", "S2"}, 2},
      {"middle answers are never read",
       {emrConsume, emrPreprocess, emrPostProcess, emrConsume}, -1, {"S1", "S2", "S3", "S4"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::vector<std::shared_ptr<Probe>> probes;
    for (std::size_t i = 0; i < c.responses.size(); ++i) {
      probes.push_back(Make("S" + std::to_string(i + 1), static_cast<int32_t>(i + 1), c.responses[i]));
      Subscribe(probes.back());
    }
    if (c.switchTo >= 0) {
      Probe* single = probes.front().get();
      single->during = [single, &c] { single->MsgResponse(static_cast<EMsgResponse>(c.switchTo)); };
    }
    EXPECT_EQ(Send(), c.expectResult);
    EXPECT_EQ(log_, c.expectLog);
    if (probes.size() == 1) {
      EXPECT_EQ(probes[0]->responseReads, 2);
    } else {
      EXPECT_EQ(probes.front()->responseReads, 1);
      EXPECT_EQ(probes.back()->responseReads, 1);
      for (std::size_t i = 1; i + 1 < probes.size(); ++i) EXPECT_EQ(probes[i]->responseReads, 0);
    }
    for (const auto& probe : probes) Unsubscribe(probe.get());
    EXPECT_EQ(WindowCount(), 0);
  }
}

TEST_F(Hooks, NamedValuesFollowSubscriptionsAndRestoreTheProcedure) {
  EXPECT_EQ(WindowCount(), 0);
  auto a = Make("A", 1), b = Make("B", 2), c = Make("C", 3);
  Subscribe(a);
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(SavedProc(), Proc(&RecordingProc));
  EXPECT_EQ(CurrentProc(), Proc(&nw::SubclassProc));
  Subscribe(b);
  Subscribe(c);
  Subscribe(a, kOtherMessage);
  EXPECT_EQ(WindowCount(), 4);
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(a), Address(b), Address(c)}));
  EXPECT_EQ(ListOf(kOtherMessage), (std::vector<win::LONG_PTR>{Address(a)}));

  Unsubscribe(a.get());
  EXPECT_EQ(WindowCount(), 3);
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(b), Address(c)}));
  EXPECT_EQ(Send(), 3);
  EXPECT_EQ(log_, (Log{"B", "C"}));

  Unsubscribe(c.get());
  Unsubscribe(a.get(), kOtherMessage);
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(b)}));
  EXPECT_EQ(MessageCount(kOtherMessage), 0);
  EXPECT_EQ(WindowCount(), 1);

  Unsubscribe(b.get());
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(SavedProc(), 0);
  EXPECT_EQ(MessageCount(), 0);
  EXPECT_EQ(CurrentProc(), Proc(&RecordingProc));

  // Messages now reach the window's own procedure without the registry.
  log_.clear();
  ASSERT_TRUE(win::PostMessageA(hwnd_, kMessage, 0, 0));
  EXPECT_TRUE(nwtest::PumpUntil([&] { return !log_.empty(); }));
  EXPECT_EQ(log_, (Log{"prev"}));
}

TEST_F(Hooks, ASecondSubscriptionAddsNoEntryButNeedsASecondRelease) {
  auto a = Make("A", 1);
  Subscribe(a);
  Subscribe(a);
  EXPECT_EQ(WindowCount(), 2);
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(a)}));
  EXPECT_EQ(Send(), 1);
  EXPECT_EQ(log_, (Log{"A"}));

  Unsubscribe(a.get());
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(MessageCount(), 0);
  EXPECT_EQ(CurrentProc(), Proc(&nw::SubclassProc));
  Unsubscribe(a.get());
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(CurrentProc(), Proc(&RecordingProc));
}

// Unsubscribing something that is not in the list changes no list; it
// still undoes one subscription call of the window.
TEST_F(Hooks, UnsubscribingAStrangerLeavesTheListAlone) {
  auto a = Make("A", 1), b = Make("B", 2), stranger = Make("X", 9);
  Subscribe(a);
  Subscribe(b);
  Unsubscribe(stranger.get());
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(a), Address(b)}));
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(Send(), 2);
  Unsubscribe(a.get());
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(CurrentProc(), Proc(&RecordingProc));
  // The list outlives the hook, as its named values do; a subscription
  // hooks the window again and finds b already there.
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(b)}));
  Subscribe(b);
  EXPECT_EQ(WindowCount(), 1);
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(b)}));
  log_.clear();
  EXPECT_EQ(Send(), 2);
  EXPECT_EQ(log_, (Log{"B"}));
  Unsubscribe(b.get());
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(MessageCount(), 0);
}

// Each message finds the window's saved procedure and its lists as they
// are at that moment, however recently the same window and message were
// dispatched.
TEST_F(Hooks, EachMessageFindsTheListsAsTheyAreNow) {
  auto a = Make("A", 1, emrPostProcess), b = Make("B", 2);
  Subscribe(a, kOtherMessage);
  EXPECT_EQ(Send(kOtherMessage), kPreviousResult);
  EXPECT_EQ(Send(), kPreviousResult);  // nobody asked for it yet
  Subscribe(b);
  EXPECT_EQ(Send(), 2);
  Unsubscribe(b.get());  // the list goes with its last subscriber
  EXPECT_EQ(Send(), kPreviousResult);
  EXPECT_EQ(log_, (Log{"A", "prev", "prev", "B", "prev"}));

  // The window goes with its last subscription: no procedure is saved.
  EXPECT_EQ(Send(kOtherMessage), kPreviousResult);
  Unsubscribe(a.get(), kOtherMessage);
  log_.clear();
  EXPECT_EQ(Send(kOtherMessage), 0);
  EXPECT_EQ(log_, Log{});

  // Hooked again over another procedure: that one is the previous one now.
  ASSERT_NE(win::SetWindowLongA(hwnd_, win::GWL_WNDPROC, Proc(&OtherProc)), 0);
  Subscribe(a, kOtherMessage);
  EXPECT_EQ(Send(kOtherMessage), kOtherPreviousResult);
  EXPECT_EQ(log_, (Log{"A", "other"}));
  Unsubscribe(a.get(), kOtherMessage);
  EXPECT_EQ(WindowCount(), 0);

  // A destroyed window took its lists along, still subscribed.
  auto other = nwhWnd::New();
  other->Create();
  const int32_t gone = other->Handle();
  nw::SubscribeMessage(b, gone, kMessage);
  EXPECT_EQ(nw::SubclassProc(gone, kMessage, 7, 9), 2);
  other.reset();
  nw::UnsubscribeMessage(b.get(), gone, kMessage);  // finds it gone
  log_.clear();
  EXPECT_EQ(nw::SubclassProc(gone, kMessage, 7, 9), 0);
  EXPECT_EQ(log_, Log{});
}

TEST_F(Hooks, AMessageNobodyAskedForGoesToThePreviousProcedure) {
  auto a = Make("A", 1);
  Subscribe(a);
  EXPECT_EQ(Send(kUnsubscribed), kPreviousResult);
  EXPECT_EQ(log_, (Log{"prev"}));
  Unsubscribe(a.get());
}

// Removals during a dispatch move the later subscribers down: the one that
// moves into the current position is skipped, and positions past the new
// end call the previous procedure.
TEST_F(Hooks, RemovalDuringDispatch) {
  struct Case {
    const char* name;
    std::size_t remover;               // index of the subscriber that removes
    std::vector<std::size_t> removed;  // indices it removes during its call
    Log expectLog;
    int32_t expectResult;
    std::vector<std::size_t> expectLeft;  // indices left in the list
  };
  const Case cases[] = {
      {"first removes itself", 0, {0}, {"A", "C", "prev"}, kPreviousResult, {1, 2}},
      {"first removes the next", 0, {1}, {"A", "C", "prev"}, kPreviousResult, {0, 2}},
      {"middle removes the last", 1, {2}, {"A", "B", "prev"}, kPreviousResult, {0, 1}},
      {"last removes the first", 2, {0}, {"A", "B", "C"}, 3, {1, 2}},
      {"first removes all", 0, {0, 1, 2}, {"A", "prev", "prev"}, kPreviousResult, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::vector<std::shared_ptr<Probe>> probes = {Make("A", 1), Make("B", 2), Make("C", 3)};
    for (const auto& probe : probes) Subscribe(probe);
    probes[c.remover]->during = [&] {
      for (std::size_t i : c.removed) Unsubscribe(probes[i].get());
    };
    EXPECT_EQ(Send(), c.expectResult);
    EXPECT_EQ(log_, c.expectLog);
    std::vector<win::LONG_PTR> expectList;
    for (std::size_t i : c.expectLeft) expectList.push_back(Address(probes[i]));
    EXPECT_EQ(ListOf(), expectList);
    probes[c.remover]->during = nullptr;
    for (std::size_t i : c.expectLeft) Unsubscribe(probes[i].get());
    EXPECT_EQ(WindowCount(), 0);
  }
}

TEST_F(Hooks, SubscribersAddedDuringADispatchWaitForTheNextMessage) {
  auto a = Make("A", 1), b = Make("B", 2), d = Make("D", 4), e = Make("E", 5);
  Subscribe(a);
  Subscribe(b);
  a->during = [&] { Subscribe(d); };
  EXPECT_EQ(Send(), 2);
  EXPECT_EQ(log_, (Log{"A", "B"}));
  a->during = nullptr;
  log_.clear();
  EXPECT_EQ(Send(), 4);
  EXPECT_EQ(log_, (Log{"A", "B", "D"}));

  // Also when removals first make room for them inside the count read at
  // the start: the list is now [B, D, E], but only A had its turn.
  auto c = Make("C", 3);
  Unsubscribe(d.get());
  Subscribe(c);  // [A, B, C]
  a->during = [&] {
    Unsubscribe(a.get());
    Unsubscribe(c.get());
    Subscribe(d);
    Subscribe(e);
  };
  log_.clear();
  EXPECT_EQ(Send(), 1);
  EXPECT_EQ(log_, (Log{"A"}));
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(b), Address(d), Address(e)}));
  log_.clear();
  EXPECT_EQ(Send(), 5);
  EXPECT_EQ(log_, (Log{"B", "D", "E"}));
  for (const auto& probe : {b, d, e}) Unsubscribe(probe.get());
  EXPECT_EQ(WindowCount(), 0);

  // Even when every subscription went, unhooking the window, and new ones
  // hooked it again during the same call: [A, B, C] becomes [D, E].
  for (const auto& probe : {a, b, c}) Subscribe(probe);
  a->during = [&] {
    for (const auto& probe : {a, b, c}) Unsubscribe(probe.get());
    EXPECT_EQ(CurrentProc(), Proc(&RecordingProc));
    Subscribe(d);
    Subscribe(e);
  };
  log_.clear();
  EXPECT_EQ(Send(), kPreviousResult);
  EXPECT_EQ(log_, (Log{"A", "prev"}));
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(d), Address(e)}));
  log_.clear();
  EXPECT_EQ(Send(), 5);
  EXPECT_EQ(log_, (Log{"D", "E"}));
  Unsubscribe(d.get());
  Unsubscribe(e.get());
  EXPECT_EQ(WindowCount(), 0);
}

// A subscriber that releases the last reference to itself during its call
// finishes the call alive and goes afterwards, unsubscribing on its way.
TEST_F(Hooks, ASubscriberReleasedDuringItsCallLivesToTheEndOfIt) {
  auto a = Make("A", 1), b = Make("B", 2);
  bool destroyed = false;
  a->onDestroy = [&](Probe* self) {
    destroyed = true;
    Unsubscribe(self);
  };
  Subscribe(a);
  Subscribe(b);
  a->during = [&] {
    a.reset();
    EXPECT_FALSE(destroyed);
  };
  // A goes when its position ends and takes itself out of the list, so B
  // moves into the position just done: it is skipped for this message, and
  // the position past the new end calls the previous procedure.
  EXPECT_EQ(Send(), kPreviousResult);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(log_, (Log{"A", "prev"}));
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(b)}));
  log_.clear();
  EXPECT_EQ(Send(), 2);
  EXPECT_EQ(log_, (Log{"B"}));
  Unsubscribe(b.get());
}

TEST_F(Hooks, ASubscriberGoneWithoutUnsubscribingIsSkipped) {
  auto a = Make("A", 1), b = Make("B", 2);
  Subscribe(a);
  Subscribe(b);
  const Probe* gone = a.get();
  a.reset();
  EXPECT_EQ(Send(), 2);
  EXPECT_EQ(log_, (Log{"B"}));
  Unsubscribe(gone);
  Unsubscribe(b.get());
  EXPECT_EQ(WindowCount(), 0);
}

TEST_F(Hooks, SubscriptionsThatCannotBeMadeStoreNothing) {
  auto a = Make("A", 1);
  auto other = nwhWnd::New();
  other->Create();
  const int32_t destroyed = other->Handle();
  other.reset();
  for (int32_t hwnd : {0, -1, destroyed}) {
    SCOPED_TRACE(hwnd);
    nw::SubscribeMessage(a, hwnd, kMessage);
    EXPECT_EQ(win::GetPropA(hwnd, ("C" + std::to_string(hwnd)).c_str()), 0);
    nw::UnsubscribeMessage(a.get(), hwnd, kMessage);
  }
  // The desktop belongs to no process of ours.
  const int32_t desktop = win::GetDesktopWindow();
  EXPECT_FALSE(nw::IsOwnWindow(desktop));
  nw::SubscribeMessage(a, desktop, kMessage);
  EXPECT_EQ(win::GetPropA(desktop, ("C" + std::to_string(desktop)).c_str()), 0);

  win::fault::FailNext("SetWindowLongA");
  Subscribe(a);
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(SavedProc(), 0);
  EXPECT_EQ(MessageCount(), 0);
  EXPECT_EQ(CurrentProc(), Proc(&RecordingProc));
  ASSERT_TRUE(win::PostMessageA(hwnd_, kMessage, 0, 0));
  EXPECT_TRUE(nwtest::PumpUntil([&] { return !log_.empty(); }));
  EXPECT_EQ(log_, (Log{"prev"}));

  std::weak_ptr<nwSubclass> nobody;
  nw::SubscribeMessage(nobody, hwnd_, kMessage);
  EXPECT_EQ(WindowCount(), 0);
}

TEST_F(Hooks, OwnWindowsAreRecognised) {
  EXPECT_TRUE(nw::IsOwnWindow(hwnd_));
  EXPECT_FALSE(nw::IsOwnWindow(0));
}

// Posted messages reach the subscribers through the platform's delivery,
// with their parameters, in posting order.
TEST_F(Hooks, PostedMessagesArriveThroughTheDispatcher) {
  auto a = Make("A", 1);
  Subscribe(a);
  Subscribe(a, kOtherMessage);
  std::vector<std::pair<int32_t, int32_t>> seen;
  a->during = [&] { seen.emplace_back(a->last.msg, a->last.wParam); };
  ASSERT_TRUE(win::PostMessageA(hwnd_, kMessage, 1, 0));
  ASSERT_TRUE(win::PostMessageA(hwnd_, kOtherMessage, 2, 0));
  ASSERT_TRUE(win::PostMessageA(hwnd_, kUnsubscribed, 3, 0));
  ASSERT_TRUE(win::PostMessageA(hwnd_, kMessage, 4, 0));
  ASSERT_TRUE(nwtest::PumpUntil([&] { return seen.size() == 3 && log_.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{
                      {kMessage, 1}, {kOtherMessage, 2}, {kMessage, 4}}));
  EXPECT_EQ(log_, (Log{"A", "A", "prev", "A"}));
  Unsubscribe(a.get());
  Unsubscribe(a.get(), kOtherMessage);
}

// Keyed subscribers are reached only by the messages with their wParam;
// for every other message the dispatch goes on as if each had been called
// and answered 0 -- which is what a keyed subscriber promises it would do.
// So each scenario runs twice, once with plain subscriptions whose probes
// ignore the other values themselves, once with keys, and must see the
// same calls, results and lists.
TEST_F(Hooks, KeysChangeNothingButWhoIsCalled) {
  struct Case {
    const char* name;
    std::vector<int> keys;         // per probe: its wParam, or -1 for none
    int remover;                   // the probe that removes during its call, or -1
    std::vector<std::size_t> removed;  // the probes it removes
    int32_t wParam;
  };
  const Case cases[] = {
      {"only the owner", {1, 2, 3}, -1, {}, 2},
      {"nobody's value", {1, 2, 3}, -1, {}, 9},
      {"a plain one between keyed ones", {1, -1, 2}, -1, {}, 1},
      {"the last plain one answers", {1, -1, 2}, -1, {}, 7},
      {"the owner removes itself, a plain one moves up", {1, -1, 2}, 0, {0}, 1},
      {"the owner removes the next keyed one", {1, 2, -1}, 0, {1}, 1},
      {"the owner removes everything", {-1, 3, 4, -1}, 1, {0, 1, 2, 3}, 3},
      {"a plain one removes an owner before it", {5, -1, 5, -1}, 1, {0}, 5},
      {"two share a key", {4, -1, 4}, -1, {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      Log log;
      int32_t result;
      std::size_t left;
      bool operator==(const Outcome&) const = default;
    };
    auto run = [&](bool keyed) {
      log_.clear();
      std::vector<std::shared_ptr<Probe>> probes;
      for (std::size_t i = 0; i < c.keys.size(); ++i) {
        probes.push_back(Make(std::string(1, static_cast<char>('A' + i)), static_cast<int32_t>(10 + i)));
        Subscribe(probes.back());
      }
      for (std::size_t i = 0; i < c.keys.size(); ++i) {
        Probe& probe = *probes[i];
        const int key = c.keys[i];
        if (key != -1) probe.ownValue = key;
        if (keyed && key != -1) nw::RouteMessage(&probe, hwnd_, kMessage, key);
        if (static_cast<int>(i) == c.remover)
          probe.during = [&] { for (std::size_t r : c.removed) Unsubscribe(probes[r].get()); };
      }
      Outcome outcome;
      outcome.result = Send(kMessage, c.wParam);
      outcome.log = log_;
      outcome.left = ListOf().size();
      for (const auto& probe : probes) Unsubscribe(probe.get());
      EXPECT_EQ(WindowCount(), 0);
      return outcome;
    };
    const Outcome plain = run(false);
    const Outcome keyed = run(true);
    EXPECT_EQ(keyed.log, plain.log);
    EXPECT_EQ(keyed.result, plain.result);
    EXPECT_EQ(keyed.left, plain.left);
  }
}

// The same comparison for a message that reaches first the only
// subscriber of its key, with nobody without a key before it -- the
// dispatch's short way -- while that subscriber's call changes the list,
// hands keys around, asks for the previous procedure, sends again or lets
// itself go. A probe's key is also what it acts on; `rekey` moves both.
TEST_F(Hooks, TheOnlySubscriberOfAKeyChangingTheListDuringItsCall) {
  struct Scene {
    std::vector<std::shared_ptr<Probe>> probes;
    bool keyed;
  };
  struct Case {
    const char* name;
    std::vector<int> keys;  // per probe: its wParam, or -1 for none
    std::vector<EMsgResponse> responses;  // per probe, when not all emrConsume
    int32_t wParam;
    std::function<void(Scene&)> during;  // what the subscriber reached first does
  };
  auto rekey = [&](Scene& scene, std::size_t i, int key) {
    Probe& probe = *scene.probes[i];
    probe.ownValue = key == -1 ? std::nullopt : std::optional<int32_t>(key);
    if (scene.keyed) nw::RouteMessage(&probe, hwnd_, kMessage, probe.ownValue);
  };
  // Each probe unsubscribes as it goes.
  auto add = [&](Scene& scene, const std::string& name, EMsgResponse response, int key) {
    scene.probes.push_back(Make(name, static_cast<int32_t>(10 + scene.probes.size()), response));
    scene.probes.back()->onDestroy = [this](Probe* self) { Unsubscribe(self); };
    Subscribe(scene.probes.back());
    rekey(scene, scene.probes.size() - 1, key);
  };
  const Case cases[] = {
      {"nothing changes", {1, 2, 3}, {}, 2, nullptr},
      {"nothing changes, last", {1, 2, 3}, {}, 3, nullptr},
      {"it hands its key on to a later one", {1, 2, 3}, {}, 1, [&](Scene& s) { rekey(s, 2, 1); }},
      {"it shares its key with a later one", {1, 2, 3}, {}, 1, [&](Scene& s) { rekey(s, 1, 1); }},
      {"it gives a later one no key", {1, 2, 3}, {}, 1, [&](Scene& s) { rekey(s, 2, -1); }},
      {"it hands its key to an earlier one", {1, 2, 3}, {}, 3, [&](Scene& s) { rekey(s, 0, 3); }},
      {"it drops its own key", {1, 2}, {}, 1, [&](Scene& s) { rekey(s, 0, -1); }},
      {"a newcomer without a key waits", {1, 2}, {}, 1, [&](Scene& s) { add(s, "N", emrConsume, -1); }},
      {"a newcomer with its key waits", {1, 2}, {}, 2, [&](Scene& s) { add(s, "N", emrConsume, 2); }},
      {"it removes an earlier one", {2, 1, -1, 3}, {}, 1, [&](Scene& s) { Unsubscribe(s.probes[0].get()); }},
      {"it removes a later one", {1, 2, 3}, {}, 1, [&](Scene& s) { Unsubscribe(s.probes[1].get()); }},
      {"it removes itself", {1, 2, -1}, {}, 1, [&](Scene& s) { Unsubscribe(s.probes[0].get()); }},
      {"it removes itself, last", {2, 1}, {}, 1, [&](Scene& s) { Unsubscribe(s.probes[1].get()); }},
      {"it lets itself go", {1, 2}, {}, 1, [&](Scene& s) { s.probes[0].reset(); }},
      {"it lets itself go before a plain one", {1, 2, -1}, {}, 1, [&](Scene& s) { s.probes[0].reset(); }},
      {"it sends again", {1, 2}, {}, 1, [&](Scene& s) {
         s.probes[0]->during = nullptr;
         Send(kMessage, 2);
       }},
      {"first, asking for the previous procedure first", {1, 2}, {emrPreprocess, emrPreprocess}, 1, nullptr},
      {"last, asking for the previous procedure after", {1, 2}, {emrPostProcess, emrPostProcess}, 2, nullptr},
      {"first and last, asking both ways", {1}, {emrPreprocess}, 1, nullptr},
      {"last and post-processing, emptying the list", {1, 2}, {emrConsume, emrPostProcess}, 2, [&](Scene& s) {
         Unsubscribe(s.probes[0].get());
         Unsubscribe(s.probes[1].get());
       }},
      {"between keyed ones, with plain ones after", {1, 2, 3, -1, -1}, {}, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      Log log;
      int32_t result;
      std::vector<std::string> left;
    };
    auto run = [&](bool keyed) {
      log_.clear();
      Scene scene{{}, keyed};
      for (std::size_t i = 0; i < c.keys.size(); ++i) {
        add(scene, std::string(1, static_cast<char>('A' + i)),
            i < c.responses.size() ? c.responses[i] : emrConsume, c.keys[i]);
      }
      if (c.during) {
        Probe& first = *scene.probes[static_cast<std::size_t>(
            std::find(c.keys.begin(), c.keys.end(), c.wParam) - c.keys.begin())];
        first.during = [&] { c.during(scene); };
      }
      Outcome outcome;
      outcome.result = Send(kMessage, c.wParam);
      outcome.log = log_;
      for (const win::LONG_PTR address : ListOf()) {
        std::string name = "?";
        for (const auto& probe : scene.probes) {
          if (probe && Address(probe) == address) name = probe->Name();
        }
        outcome.left.push_back(name);
      }
      for (auto& probe : scene.probes) {
        if (probe) probe->during = nullptr;
      }
      scene.probes.clear();  // each unsubscribes on its way
      EXPECT_EQ(WindowCount(), 0);
      return outcome;
    };
    const Outcome plain = run(false), keyed = run(true);
    EXPECT_EQ(std::tie(keyed.log, keyed.result, keyed.left), std::tie(plain.log, plain.result, plain.left));
  }
}

// A key is moved, dropped and named for someone not in the list; the named
// values never show keys.
TEST_F(Hooks, KeysFollowTheirSubscriberAndLeaveTheNamedValuesAlone) {
  auto a = Make("A", 1), b = Make("B", 2), stranger = Make("X", 9);
  Subscribe(a);
  Subscribe(b);
  nw::RouteMessage(a.get(), hwnd_, kMessage, 5);
  nw::RouteMessage(b.get(), hwnd_, kMessage, 6);
  nw::RouteMessage(stranger.get(), hwnd_, kMessage, 5);
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(a), Address(b)}));
  EXPECT_EQ(MessageCount(), 2);
  EXPECT_EQ(Send(kMessage, 5), 0);  // B, keyed to 6, stands for the last call
  EXPECT_EQ(log_, (Log{"A"}));

  nw::RouteMessage(a.get(), hwnd_, kMessage, 6);
  log_.clear();
  EXPECT_EQ(Send(kMessage, 6), 2);
  EXPECT_EQ(Send(kMessage, 5), 0);
  EXPECT_EQ(log_, (Log{"A", "B"}));

  nw::RouteMessage(b.get(), hwnd_, kMessage, std::nullopt);
  log_.clear();
  EXPECT_EQ(Send(kMessage, 5), 2);
  EXPECT_EQ(log_, (Log{"B"}));

  // A subscriber keyed on one message hears every other message it asked for.
  Subscribe(a, kOtherMessage);
  log_.clear();
  EXPECT_EQ(Send(kOtherMessage, 5), 1);
  EXPECT_EQ(log_, (Log{"A"}));
  Unsubscribe(a.get(), kOtherMessage);

  // Unsubscribing a keyed subscriber renumbers the later positions.
  Unsubscribe(a.get());
  EXPECT_EQ(ListOf(), (std::vector<win::LONG_PTR>{Address(b)}));
  Unsubscribe(b.get());
  EXPECT_EQ(WindowCount(), 0);
}

// The named values are only the registry's names: other spellings and the
// names of another window's numbers are plain values of the store.
TEST_F(Hooks, OnlyTheRegistrysOwnNamesAreProduced) {
  auto a = Make("A", 1);
  Subscribe(a);
  const std::string h = std::to_string(hwnd_);
  const std::string others[] = {"0" + h, "C0" + h, h + "#17475", h + "#17475#", h + "#17475#01",
                                h + "#17475c", "+" + h, std::to_string(hwnd_ + 1) + "#17475C"};
  for (const std::string& name : others) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Value(name), 0);
    ASSERT_TRUE(win::SetPropA(hwnd_, name.c_str(), 77));
    EXPECT_EQ(Value(name), 77);
    EXPECT_EQ(win::RemovePropA(hwnd_, name.c_str()), 77);
  }
  EXPECT_EQ(Position(1), Address(a));
  EXPECT_EQ(Position(0), 0);
  EXPECT_EQ(Position(-1), 0);
  EXPECT_EQ(Value(h + "#17475#99999999999"), 0);
  Unsubscribe(a.get());
}

// The load a program with many connections puts on the one window: every
// message reaches every subscriber of its number, in order.
TEST_F(Hooks, ThousandsOfSubscribersOnTwoMessages) {
  constexpr int kCount = 3000;
  std::vector<std::shared_ptr<Probe>> probes;
  Log quiet;
  for (int i = 0; i < kCount; ++i) {
    probes.push_back(std::make_shared<Probe>(std::to_string(i), quiet, i, emrConsume));
    Subscribe(probes.back());
    Subscribe(probes.back(), kOtherMessage);
  }
  EXPECT_EQ(WindowCount(), 2 * kCount);
  EXPECT_EQ(MessageCount(), kCount);
  EXPECT_EQ(Position(kCount), Address(probes.back()));
  EXPECT_EQ(Send(), kCount - 1);
  EXPECT_EQ(Send(kOtherMessage), kCount - 1);
  ASSERT_EQ(quiet.size(), 2u * kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(quiet[i], std::to_string(i));
    ASSERT_EQ(quiet[kCount + i], std::to_string(i));
  }
  for (std::size_t i = kCount; i-- > 0;) {
    Unsubscribe(probes[i].get());
    Unsubscribe(probes[i].get(), kOtherMessage);
  }
  EXPECT_EQ(WindowCount(), 0);
  EXPECT_EQ(CurrentProc(), Proc(&RecordingProc));
}

// Subscribers leave from everywhere in a long list, far more than stay, and
// new ones come: the named positions, the calls and the keyed routing keep
// following subscription order all the while.
TEST_F(Hooks, PositionsFollowOrderThroughManyRemovalsFromTheMiddle) {
  constexpr int kCount = 400;
  std::vector<std::shared_ptr<Probe>> probes;
  std::vector<std::shared_ptr<Probe>> expected;  // the list as it must be
  for (int i = 0; i < kCount; ++i) {
    probes.push_back(Make(std::to_string(i), i));
    Subscribe(probes.back());
    if (i % 5 == 0) {
      probes.back()->ownValue = i;  // keyed: reached only by its own wParam
      nw::RouteMessage(probes.back().get(), hwnd_, kMessage, i);
    }
    expected.push_back(probes.back());
  }
  // Each round keeps one in two, then one in three, then one in four,
  // from the front to the back, and appends one more.
  for (unsigned round = 0; round < 3; ++round) {
    std::vector<std::shared_ptr<Probe>> kept;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i % (round + 2u) != 0) {
        Unsubscribe(expected[i].get());
      } else {
        kept.push_back(expected[i]);
      }
    }
    expected = kept;
    probes.push_back(Make("late" + std::to_string(round), -1));
    Subscribe(probes.back());
    expected.push_back(probes.back());

    std::vector<win::LONG_PTR> list;
    for (const auto& probe : expected) list.push_back(Address(probe));
    EXPECT_EQ(ListOf(), list) << "round " << round;
    // A wParam nobody is keyed to reaches the plain subscribers alone.
    log_.clear();
    Send(kMessage, -5);
    Log plainCalls;
    for (const auto& probe : expected) {
      if (!probe->ownValue) plainCalls.push_back(probe->Name());
    }
    EXPECT_EQ(log_, plainCalls) << "round " << round;
    for (const auto& probe : expected) {
      if (!probe->ownValue) continue;
      log_.clear();
      Send(kMessage, *probe->ownValue);
      Log reached;
      for (const auto& other : expected) {
        if (!other->ownValue || other == probe) reached.push_back(other->Name());
      }
      ASSERT_EQ(log_, reached) << "round " << round << ", key " << *probe->ownValue;
    }
  }
  for (const auto& probe : expected) Unsubscribe(probe.get());
  EXPECT_EQ(WindowCount(), 0);
}

// Thousands of keys, some shared, negative and far apart, leave in a
// scrambled order and some come back: every key that is left still
// reaches exactly its own subscribers, and one that left reaches nobody.
TEST_F(Hooks, KeysStayFoundThroughScrambledRemovals) {
  constexpr std::size_t kCount = 2000;
  const auto keyOf = [](std::size_t i) {
    const int n = static_cast<int>(i);
    return n % 7 == 0 ? (n / 7) * 104729 - 50000 : n % 1000;
  };
  std::vector<std::shared_ptr<Probe>> probes;
  Log quiet;
  for (std::size_t i = 0; i < kCount; ++i) {
    probes.push_back(std::make_shared<Probe>(std::to_string(i), quiet, i, emrConsume));
    probes.back()->ownValue = keyOf(i);
    Subscribe(probes.back());
    nw::RouteMessage(probes.back().get(), hwnd_, kMessage, keyOf(i));
  }
  std::vector<bool> in(kCount, true);
  std::vector<std::size_t> order;  // the probes in subscription order, the ones that left too
  for (std::size_t i = 0; i < kCount; ++i) order.push_back(i);
  const auto check = [&](const char* when) {
    for (std::size_t i = 0; i < kCount; ++i) {
      Log expected;
      for (const std::size_t j : order) {
        if (in[j] && keyOf(j) == keyOf(i)) expected.push_back(probes[j]->Name());
      }
      quiet.clear();
      Send(kMessage, keyOf(i));
      ASSERT_EQ(quiet, expected) << when << ", key " << keyOf(i);
    }
  };
  // A step coprime to the count visits every probe once, out of order;
  // one in three leaves, too few for the list to renumber its slots (which
  // would file every key anew).
  for (std::size_t n = 0, i = 0; n < kCount; ++n, i = (i + 769) % kCount) {
    if (n % 3 != 0) continue;
    Unsubscribe(probes[i].get());
    in[i] = false;
  }
  check("after the removals");
  for (std::size_t i = 0; i < kCount; i += 5) {
    if (in[i]) continue;
    Subscribe(probes[i]);
    nw::RouteMessage(probes[i].get(), hwnd_, kMessage, keyOf(i));
    in[i] = true;
    std::erase(order, i);
    order.push_back(i);
  }
  check("after some came back");
  for (std::size_t i = 0; i < kCount; ++i) {
    if (in[i]) Unsubscribe(probes[i].get());
  }
  EXPECT_EQ(WindowCount(), 0);
}

}  // namespace
