// nwICMPTracert against the test namespace: the route through the router
// namespace to the host behind it, loopback in one hop, a rejecting address
// and a silent one, a name, the properties, and handlers that stop, start
// again or release the object.

#include "IcmpTestSupport.h"
#include "core/Session.h"
#include "norvane5/nwICMPTracert.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nwtest::Env;
using nwtest::Seq;

// Every event of one tracer as text: "Hop(1,192.0.2.2,11013)" (the time
// left out: it varies; -1 for a silent hop is kept as "silent"),
// "Complete(reached)".
class TraceLog {
 public:
  explicit TraceLog(nwICMPTracert& t) {
    hop_ = t.Hop.Connect([this](int32_t& number, std::string& address, int32_t& rttMs, int32_t& status) {
      events.push_back("Hop(" + std::to_string(number) + "," + address + "," + std::to_string(status) +
                       (rttMs < 0 ? ",silent" : "") + ")");
      if (rttMs < -1 || (rttMs == -1) != address.empty()) events.push_back("bad time " + std::to_string(rttMs));
      if (onHop) onHop();
    });
    complete_ = t.TraceComplete.Connect([this](nw::Boolean& reached) {
      events.push_back(std::string("Complete(") + (reached ? "reached" : "not reached") + ")");
      ++completed;
      if (onComplete) onComplete();
    });
  }
  Seq events;
  int completed = 0;
  std::function<void()> onHop;
  std::function<void()> onComplete;

 private:
  nw::Subscription hop_, complete_;
};

class TracertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::fault::Reset();
    tracert = nwICMPTracert::New();
    log = std::make_unique<TraceLog>(*tracert);
  }
  void TearDown() override {
    log.reset();
    tracert.reset();
  }
  bool Completed() { return nwtest::PumpUntil([&] { return log->completed > 0; }); }

  std::shared_ptr<nwICMPTracert> tracert;
  std::unique_ptr<TraceLog> log;
};

TEST_F(TracertTest, NewObjectDoesNothing) {
  EXPECT_EQ(tracert->RemoteHost(), "");
  EXPECT_EQ(tracert->MaxHops(), 30);
  EXPECT_EQ(tracert->TimeOut(), 500);
  EXPECT_EQ(nw::WinsockUseCount(), 0) << "no session before Start";
  EXPECT_EQ(nwtest::Opened(), 0);
}

TEST_F(TracertTest, PropertyLets) {
  const std::pair<int32_t, int32_t> hops[] = {{5, 5}, {0, 30}, {-1, 30}, {255, 255}, {256, 255}, {1, 1}};
  for (const auto& [set, stored] : hops) {
    tracert->MaxHops(set);
    EXPECT_EQ(tracert->MaxHops(), stored) << "set " << set;
  }
  const std::pair<int32_t, int32_t> times[] = {{100, 100}, {0, 500}, {-9, 500}, {1, 1}};
  for (const auto& [set, stored] : times) {
    tracert->TimeOut(set);
    EXPECT_EQ(tracert->TimeOut(), stored) << "set " << set;
  }
  tracert->RemoteHost("target.nw.test");
  EXPECT_EQ(tracert->RemoteHost(), "target.nw.test");
}

TEST_F(TracertTest, AnEmptyHostEndsAtOnce) {
  tracert->Start();
  EXPECT_EQ(log->events, Seq{"Complete(not reached)"});
  EXPECT_EQ(nwtest::Opened(), 0);
}

class NamespaceTrace : public TracertTest {
 protected:
  void SetUp() override {
    NW_REQUIRE_TEST_NAMESPACE();
    TracertTest::SetUp();
  }
};

// Hop 1 is the router, whose "time exceeded" comes back; hop 2 is the host
// behind it, which answers.
TEST_F(NamespaceTrace, ThroughTheRouterToTheHostBehindIt) {
  const std::string router = Env("NW_TEST_ROUTER");
  const std::string behind = Env("NW_TEST_BEHIND_ROUTER");
  if (router.empty() || behind.empty()) GTEST_SKIP() << "the test run has no namespace behind its router";
  tracert->RemoteHost(behind);
  tracert->Start();
  EXPECT_EQ(log->events, Seq{}) << "nothing raised inside Start";
  ASSERT_TRUE(Completed());
  EXPECT_EQ(log->events, (Seq{"Hop(1," + router + ",11013)", "Hop(2," + behind + ",0)", "Complete(reached)"}));
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed()) << "every probe's handle closed, those beyond hop 2 too";
}

struct Ending {
  const char* variable;  // "" for 127.0.0.1
  Seq events;
};

// Loopback answers at hop 1; a rejecting address ends the trace there as
// not reached; a silent one fills MaxHops with silent hops.
TEST_F(NamespaceTrace, EachKindOfEnd) {
  const Ending table[] = {
      {"", {"Hop(1,127.0.0.1,0)", "Complete(reached)"}},
      {"NW_TEST_UNREACHABLE_HOST", {"Hop(1," + Env("NW_TEST_UNREACHABLE_HOST") + ",11003)", "Complete(not reached)"}},
      {"NW_TEST_BLACKHOLE",
       {"Hop(1,,11010,silent)", "Hop(2,,11010,silent)", "Hop(3,,11010,silent)", "Hop(4,,11010,silent)",
        "Complete(not reached)"}},
  };
  for (const Ending& e : table) {
    SCOPED_TRACE(*e.variable ? e.variable : "127.0.0.1");
    log->events.clear();
    log->completed = 0;
    tracert->RemoteHost(*e.variable ? Env(e.variable) : "127.0.0.1");
    tracert->MaxHops(4);
    tracert->TimeOut(150);
    tracert->Start();
    ASSERT_TRUE(Completed());
    nwtest::PumpFor(200ms);
    EXPECT_EQ(log->events, e.events);
  }
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
}

TEST_F(NamespaceTrace, ANameIsLookedUpFirst) {
  tracert->RemoteHost("target.nw.test");
  tracert->Start();
  ASSERT_TRUE(Completed());
  EXPECT_EQ(log->events, (Seq{"Hop(1,127.0.1.10,0)", "Complete(reached)"}));
  log->events.clear();
  log->completed = 0;
  tracert->RemoteHost("nosuch.nw.test");
  tracert->Start();
  ASSERT_TRUE(Completed());
  EXPECT_EQ(log->events, Seq{"Complete(not reached)"});
}

// Stop, and Start again, end the running trace without an event.
TEST_F(NamespaceTrace, StopAndRestart) {
  tracert->RemoteHost(Env("NW_TEST_BLACKHOLE"));
  tracert->TimeOut(100);
  tracert->Start();
  tracert->Stop();
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, Seq{});
  tracert->Start();
  tracert->RemoteHost("127.0.0.1");
  tracert->Start();
  ASSERT_TRUE(Completed());
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, (Seq{"Hop(1,127.0.0.1,0)", "Complete(reached)"}));
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
}

// Handlers: one that stops inside Hop ends the trace there; one that
// releases the object inside Hop or inside TraceComplete leaves nothing
// running behind it.
TEST_F(NamespaceTrace, HandlersThatStopOrRelease) {
  tracert->RemoteHost(Env("NW_TEST_BLACKHOLE"));
  tracert->TimeOut(100);
  log->onHop = [&] { tracert->Stop(); };
  tracert->Start();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return !log->events.empty(); }));
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, Seq{"Hop(1,,11010,silent)"});

  for (const bool inHop : {true, false}) {
    SCOPED_TRACE(inHop ? "Hop" : "TraceComplete");
    TearDown();
    SetUp();
    tracert->RemoteHost("127.0.0.1");
    (inHop ? log->onHop : log->onComplete) = [&] { tracert.reset(); };
    tracert->Start();
    ASSERT_TRUE(nwtest::PumpUntil([&] { return tracert == nullptr; }));
    nwtest::PumpFor(100ms);
    // The report runs to its end on the object it holds, then it is gone.
    EXPECT_EQ(log->events, (Seq{"Hop(1,127.0.0.1,0)", "Complete(reached)"}));
    EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
  }
}

}  // namespace
