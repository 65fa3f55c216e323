// nw::Event and nw::Subscription: parameters by reference, connection
// order, and handlers that connect, disconnect, raise again or destroy the
// event while it is being raised.
#include "norvane5/Event.h"
#include "runtime/Raise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Only the owning object raises an event: the public class has no raise a
// caller can reach, the library raises through nw::Raise.
template <class E>
concept RaisableByCaller = requires(E& e, int32_t& n) { e.Raise(n); };
template <class E>
concept RaisableByLibrary = requires(E& e, int32_t& n) { nw::Raise(e, n); };
static_assert(!RaisableByCaller<nw::Event<int32_t>>);
static_assert(RaisableByLibrary<nw::Event<int32_t>>);

using Log = std::vector<std::string>;

// Public members: the case table's set-up functions work on them.
class EventTest : public testing::Test {
 public:
  using TestEvent = nw::Event<int32_t, std::string>;

  // Connects a handler that logs its name, then runs `then`.
  void Add(const std::string& name, std::function<void()> then = {}) {
    subs[name] = event->Connect([this, name, then](int32_t&, std::string&) {
      log.push_back(name);
      if (then) then();
    });
  }

  Log Raise() {
    log.clear();
    int32_t number = 0;
    std::string text;
    nw::Raise(*event, number, text);
    return log;
  }

  std::unique_ptr<TestEvent> event = std::make_unique<TestEvent>();
  std::map<std::string, nw::Subscription> subs;  // stable references for the handlers
  Log log;
  int depth = 0;
};

TEST_F(EventTest, HandlersChangeTheParametersInConnectionOrder) {
  auto first = event->Connect([](int32_t& n, std::string& s) {
    n += 1;
    s += "a";
  });
  auto second = event->Connect([](int32_t& n, std::string& s) {
    n *= 10;
    s += "b";
  });
  int32_t number = 4;
  std::string text = ">";
  nw::Raise(*event, number, text);
  EXPECT_EQ(number, 50);  // (4 + 1) * 10: the second saw the first's change
  EXPECT_EQ(text, ">ab");
}

struct Reentrancy {
  const char* name;
  void (*setUp)(EventTest&);  // connects A, B, C, ... with their actions
  Log firstRaise;
  Log secondRaise;
  friend void PrintTo(const Reentrancy& c, std::ostream* os) { *os << c.name; }
};

class ReentrancyTest : public EventTest, public testing::WithParamInterface<Reentrancy> {};

TEST_P(ReentrancyTest, RaisesReachTheRightHandlers) {
  GetParam().setUp(*this);
  EXPECT_EQ(Raise(), GetParam().firstRaise);
  EXPECT_EQ(Raise(), GetParam().secondRaise);
}

INSTANTIATE_TEST_SUITE_P(
    Event, ReentrancyTest,
    testing::Values(
        Reentrancy{"Plain",
                   [](EventTest& r) {
                     r.Add("A"), r.Add("B"), r.Add("C");
                   },
                   {"A", "B", "C"},
                   {"A", "B", "C"}},
        Reentrancy{"DisconnectsItself",
                   [](EventTest& r) {
                     r.Add("A"), r.Add("B", [&r] { r.subs["B"].Disconnect(); }), r.Add("C");
                   },
                   {"A", "B", "C"},
                   {"A", "C"}},
        Reentrancy{"DisconnectsTheNextOne",
                   [](EventTest& r) {
                     r.Add("A", [&r] { r.subs["B"].Disconnect(); }), r.Add("B"), r.Add("C");
                   },
                   {"A", "C"},
                   {"A", "C"}},
        Reentrancy{"DisconnectsALaterOne",
                   [](EventTest& r) {
                     r.Add("A", [&r] { r.subs["C"].Disconnect(); }), r.Add("B"), r.Add("C");
                   },
                   {"A", "B"},
                   {"A", "B"}},
        Reentrancy{"DisconnectsAnEarlierOne",
                   [](EventTest& r) {
                     r.Add("A"), r.Add("B"), r.Add("C", [&r] { r.subs["A"].Disconnect(); });
                   },
                   {"A", "B", "C"},
                   {"B", "C"}},
        Reentrancy{"ConnectsANewOne",
                   [](EventTest& r) {
                     r.Add("A", [&r] {
                       if (!r.subs.count("D")) r.Add("D");
                     });
                     r.Add("B");
                   },
                   {"A", "B"},
                   {"A", "B", "D"}},
        // The earliest handler leaves and another joins: the others keep
        // their order, and the new one comes last.
        Reentrancy{"TheFirstLeavesAndANewOneJoins",
                   [](EventTest& r) {
                     r.Add("A", [&r] {
                       r.subs["A"].Disconnect();
                       r.Add("D");
                     });
                     r.Add("B"), r.Add("C");
                   },
                   {"A", "B", "C"},
                   {"B", "C", "D"}},
        Reentrancy{"TheOnlyOneLeavesAndANewOneJoins",
                   [](EventTest& r) {
                     r.Add("A", [&r] {
                       r.subs["A"].Disconnect();
                       r.Add("D");
                     });
                   },
                   {"A"},
                   {"D"}},
        // A raises again from inside the raise; B leaves during the inner
        // raise, so the outer raise must skip it without losing C.
        Reentrancy{"RaisesAgainWhileAnotherLeaves",
                   [](EventTest& r) {
                     r.Add("A", [&r] {
                       if (r.depth++ == 0) {
                         int32_t n = 0;
                         std::string s;
                         nw::Raise(*r.event, n, s);
                       }
                       --r.depth;
                     });
                     r.Add("B", [&r] { r.subs["B"].Disconnect(); });
                     r.Add("C");
                   },
                   {"A", "A", "B", "C", "C"},
                   {"A", "A", "C", "C"}}),
    [](const testing::TestParamInfo<Reentrancy>& testInfo) { return std::string(testInfo.param.name); });

TEST_F(EventTest, AHandlerMayDestroyTheEvent) {
  Add("A");
  Add("B", [this] { event.reset(); });
  Add("C");
  EXPECT_EQ(Raise(), (Log{"A", "B"}));  // returns safely; C is not called
  for (auto& [name, sub] : subs) {
    EXPECT_FALSE(sub.Connected()) << name;
    sub.Disconnect();  // harmless without its event
  }
}

// What a handler holds goes when the handler does: at once when it is
// disconnected outside a raise, when its own call returns when it leaves
// during it -- before the next handler runs.
TEST_F(EventTest, AHandlerThatLeavesLetsGoOfWhatItHolds) {
  struct Held {
    Log& log;
    std::string name;
    ~Held() { log.push_back(name + " gone"); }
  };
  auto a = std::make_shared<Held>(log, std::string("A"));
  subs["A"] = event->Connect([this, a](int32_t&, std::string&) {
    log.push_back("A");
    subs["A"].Disconnect();
  });
  a.reset();
  Add("B");
  EXPECT_EQ(Raise(), (Log{"A", "A gone", "B"}));

  auto c = std::make_shared<Held>(log, std::string("C"));
  subs["C"] = event->Connect([c](int32_t&, std::string&) {});
  c.reset();
  log.clear();
  subs["C"].Disconnect();
  EXPECT_EQ(log, Log{"C gone"});
  EXPECT_EQ(Raise(), Log{"B"});
}

TEST_F(EventTest, SubscriptionDisconnectsOnDestructionAndOnRequest) {
  EXPECT_FALSE(event->HasHandlers());
  {
    nw::Subscription scoped =
        event->Connect([this](int32_t&, std::string&) { log.push_back("S"); });
    EXPECT_TRUE(scoped.Connected());
    EXPECT_EQ(Raise(), Log{"S"});
  }
  EXPECT_EQ(Raise(), Log{});
  EXPECT_FALSE(event->HasHandlers());

  Add("A");
  subs["A"].Disconnect();
  subs["A"].Disconnect();
  EXPECT_FALSE(subs["A"].Connected());
  EXPECT_FALSE(event->HasHandlers());

  Add("B", [this] { subs["B"].Disconnect(); });  // gone once the raise is over
  EXPECT_EQ(Raise(), Log{"B"});
  EXPECT_FALSE(event->HasHandlers());
  EXPECT_FALSE(nw::Subscription().Connected());
}

TEST_F(EventTest, MovedSubscriptionKeepsItsHandler) {
  Add("A");
  nw::Subscription moved(std::move(subs["A"]));
  EXPECT_FALSE(subs["A"].Connected());
  subs.erase("A");  // the moved-from one disconnects nothing
  EXPECT_TRUE(moved.Connected());
  EXPECT_EQ(Raise(), Log{"A"});

  Add("B");
  moved = std::move(subs["B"]);  // lets go of A, takes over B
  EXPECT_EQ(Raise(), Log{"B"});
  auto& self = moved;
  moved = std::move(self);
  EXPECT_EQ(Raise(), Log{"B"});
}

TEST_F(EventTest, ThrowingHandlerLeavesTheEventUsable) {
  Add("A", [] { throw std::runtime_error("from a handler"); });
  Add("B");
  EXPECT_THROW(Raise(), std::runtime_error);
  subs.clear();
  EXPECT_FALSE(event->HasHandlers());
  Add("C");
  EXPECT_EQ(Raise(), Log{"C"});
}

TEST(EventWithoutParameters, Raises) {
  nw::Event<> event;
  int calls = 0;
  auto sub = event.Connect([&calls] { ++calls; });
  nw::Raise(event);
  nw::Raise(event);
  EXPECT_EQ(calls, 2);
}

}  // namespace
