// nwICMPEcho's PingAsync against the test namespace: events from the
// message loop with the fields and texts of Ping, twenty objects in flight
// at once, the second echo refused, a name looked up first, an answer after
// the time-out not taken by the next echo, handlers that release the object
// or ping again inside each event, CancelPing, and the TimeOut property.

#include "IcmpTestSupport.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/RuntimeError.h"
#include "support/ForgedEcho.h"

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nwtest::DefaultTtl;
using nwtest::EchoTest;
using nwtest::Env;
using nwtest::Seq;

using nwtest::kNoAnswer;
const char* const kInFlight = "Error(15001,An echo is already in flight)";

int AsyncSent() { return win::fault::Calls("IcmpSendEchoAsync"); }

class AsyncEchoTest : public EchoTest {
 protected:
  void SetUp() override {
    NW_REQUIRE_TEST_NAMESPACE();
    EchoTest::SetUp();
  }
  bool Ended() { return nwtest::PumpUntil([&] { return !log->events.empty() && log->events.back() == "Complete"; }); }
};

TEST_F(EchoTest, TimeOutProperty) {
  EXPECT_EQ(echo->TimeOut(), 500);
  const std::pair<int32_t, int32_t> table[] = {{100, 100}, {0, 500}, {7, 7}, {-3, 500}, {60000, 60000}};
  for (const auto& [set, stored] : table) {
    echo->TimeOut(set);
    EXPECT_EQ(echo->TimeOut(), stored) << "set " << set;
  }
}

// The answer comes from the loop, never from inside the call, and leaves
// the fields Ping leaves.
TEST_F(AsyncEchoTest, LoopbackAnswersFromTheLoop) {
  echo->RemoteHost("127.0.0.1");
  echo->Data("from the loop");
  echo->PingAsync();
  EXPECT_EQ(log->events, Seq{}) << "nothing raised inside PingAsync";
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(echo->Successful(), nw::Boolean(true));
  EXPECT_EQ(echo->StatusCode(), 0);
  EXPECT_EQ(echo->StatusDescription(), "Success");
  EXPECT_EQ(echo->DataReply(), "from the loop");
  EXPECT_EQ(echo->TTL(), DefaultTtl());
  EXPECT_GE(echo->TimeMS(), 0);
  EXPECT_EQ(nwtest::Sent(), 0) << "no blocking echo";
  EXPECT_EQ(AsyncSent(), 1);
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed()) << "the handle closes with the echo";
}

struct Target {
  const char* variable;  // "" for 127.0.0.1
  Seq events;
  int32_t status;
  std::string description;
};

// Twenty objects in flight at once, live, rejected and silent: each ends
// with its own status; all were sent before any ended.
TEST_F(AsyncEchoTest, TwentyObjectsAtOnce) {
  const Target kinds[] = {
      {"", {"Complete"}, 0, "Success"},
      {"NW_TEST_BLACKHOLE", {kNoAnswer, "Complete"}, 11003, "Destination host unreachable"},
      {"NW_TEST_UNREACHABLE_HOST", {"Complete"}, 11003, "Destination host unreachable"},
      {"NW_TEST_UNREACHABLE_NET", {"Complete"}, 11002, "Destination net unreachable"},
      {"NW_TEST_UNREACHABLE_PROTOCOL", {"Complete"}, 11004, "Destination protocol unreachable"},
  };
  struct Pinging {
    std::shared_ptr<nwICMPEcho> echo;
    std::unique_ptr<nwtest::EchoLog> log;
    const Target* target;
  };
  std::vector<Pinging> all;
  for (size_t i = 0; i < 20; ++i) {
    const Target& t = kinds[i % std::size(kinds)];
    Pinging p{nwICMPEcho::New(), nullptr, &t};
    p.log = std::make_unique<nwtest::EchoLog>(*p.echo);
    p.echo->RemoteHost(*t.variable ? Env(t.variable) : "127.0.0.1");
    p.echo->TimeOut(300);
    p.echo->PingAsync();
    all.push_back(std::move(p));
  }
  for (const Pinging& p : all) EXPECT_EQ(p.log->events, Seq{}) << p.echo->RemoteHost() << ": ended inside PingAsync";
  EXPECT_EQ(AsyncSent(), 20);
  ASSERT_TRUE(nwtest::PumpUntil([&] {
    for (const Pinging& p : all)
      if (p.log->events.empty() || p.log->events.back() != "Complete") return false;
    return true;
  }));
  for (const Pinging& p : all) {
    SCOPED_TRACE(p.echo->RemoteHost());
    EXPECT_EQ(p.log->events, p.target->events);
    EXPECT_EQ(p.echo->StatusCode(), p.target->status);
    EXPECT_EQ(p.echo->StatusDescription(), p.target->description);
    EXPECT_EQ(p.echo->Successful(), nw::Boolean(p.target->events.size() == 1));
    if (p.target->events.size() == 2) {
      EXPECT_EQ(p.echo->TimeMS(), -1);
      EXPECT_EQ(p.echo->TTL(), 0);
    }
  }
}

// One echo in flight per object: PingAsync and Ping meanwhile send nothing
// and say so; the echo in flight still reports.
TEST_F(AsyncEchoTest, ASecondEchoIsRefusedWhileOneIsInFlight) {
  echo->RemoteHost(Env("NW_TEST_BLACKHOLE"));
  echo->TimeOut(200);
  echo->PingAsync();
  echo->PingAsync();
  echo->Ping();
  EXPECT_EQ(log->events, (Seq{kInFlight, kInFlight}));
  EXPECT_EQ(echo->StatusCode(), nw::errors::kIcmpEchoInFlight);
  EXPECT_EQ(AsyncSent(), 1);
  EXPECT_EQ(nwtest::Sent(), 0);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log->events, (Seq{kInFlight, kInFlight, kNoAnswer, "Complete"}));
  EXPECT_EQ(echo->StatusCode(), 11003);
  // Over: the next one goes out.
  echo->RemoteHost("127.0.0.1");
  echo->PingAsync();
  log->events.clear();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(AsyncSent(), 2);
}

// A name is looked up first; its echo leaves from the look-up's report and
// counts as in flight from the call on. A name that does not resolve ends
// as for Ping.
TEST_F(AsyncEchoTest, ANameIsLookedUpFirst) {
  echo->RemoteHost("target.nw.test");
  echo->PingAsync();
  echo->PingAsync();
  EXPECT_EQ(log->events, Seq{kInFlight});
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log->events, (Seq{kInFlight, "Complete"}));
  EXPECT_EQ(echo->RemoteHostIP(), "127.0.1.10");
  EXPECT_EQ(echo->DataReply(), "Ping");
  EXPECT_EQ(AsyncSent(), 1);
  EXPECT_EQ(nwtest::Sent(), 0);

  log->events.clear();
  echo->RemoteHost("nosuch.nw.test");
  echo->PingAsync();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return !log->events.empty(); }));
  nwtest::PumpFor(100ms);
  EXPECT_EQ(log->events, Seq{"Error(11001,Host not found)"});
  echo->RemoteHost("127.0.0.1");
  echo->PingAsync();
  ASSERT_TRUE(Ended()) << "the failed look-up left nothing in flight";
}

TEST_F(AsyncEchoTest, TtlOutOfRangeFailsToTheCaller) {
  echo->RemoteHost("127.0.0.1");
  echo->TTL(300);
  EXPECT_THROW(echo->PingAsync(), nw::RuntimeError);
  nwtest::PumpFor(100ms);
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(AsyncSent(), 0);
  echo->TTL(64);
  echo->PingAsync();
  ASSERT_TRUE(Ended()) << "nothing was left in flight";
}

// A request that cannot be made ends from the loop as no answer; one
// without an ICMP socket says why, as the blocking echo does.
TEST_F(AsyncEchoTest, ARequestThatCannotBeMadeIsNoAnswer) {
  const std::pair<const char*, const char*> calls[] = {
      {"IcmpCreateFile", nwtest::kDenied},
      {"IcmpSendEchoAsync", kNoAnswer},
  };
  for (const auto& [call, error] : calls) {
    SCOPED_TRACE(call);
    log->events.clear();
    win::fault::FailNext(call);
    echo->RemoteHost("127.0.0.1");
    echo->PingAsync();
    EXPECT_EQ(log->events, Seq{}) << "nothing raised inside PingAsync";
    ASSERT_TRUE(Ended());
    EXPECT_EQ(log->events, (Seq{error, "Complete"}));
    EXPECT_EQ(echo->TimeMS(), -1);
    EXPECT_EQ(echo->TTL(), 0);
    echo->TTL(255);
  }
}

// CancelPing and a new RemoteHost while a look-up runs end the echo without
// an event; CancelPing also ends one already sent.
TEST_F(AsyncEchoTest, CancelPingEndsTheEchoWithoutAnEvent) {
  echo->RemoteHost("127.0.0.1");
  echo->PingAsync();
  echo->CancelPing();
  echo->RemoteHost("target.nw.test");
  echo->PingAsync();
  echo->RemoteHost("127.0.0.1");
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  EXPECT_EQ(echo->StatusCode(), 0);
  EXPECT_EQ(echo->StatusDescription(), "No Error");
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
  echo->PingAsync();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log->events, Seq{"Complete"});
}

// A handler may release the object inside either event. The report runs to
// its end on the object it holds, as Ping's does (a release inside
// ICMPError still sees ICMPEchoComplete), then the object is gone and
// nothing more comes.
TEST_F(AsyncEchoTest, AHandlerReleasesTheObjectInsideEachEvent) {
  for (const bool inError : {true, false}) {
    SCOPED_TRACE(inError ? "ICMPError" : "ICMPEchoComplete");
    SetUp();
    echo->RemoteHost(inError ? Env("NW_TEST_BLACKHOLE") : "127.0.0.1");
    echo->TimeOut(100);
    (inError ? log->onError : log->onComplete) = [&] { echo.reset(); };
    echo->PingAsync();
    ASSERT_TRUE(nwtest::PumpUntil([&] { return echo == nullptr; }));
    nwtest::PumpFor(100ms);
    EXPECT_EQ(log->events, inError ? (Seq{kNoAnswer, "Complete"}) : Seq{"Complete"});
    EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
    TearDown();
  }
}

// As for Ping: a handler of ICMPError that pings again wins, and the ended
// echo raises no ICMPEchoComplete; a handler of ICMPEchoComplete may ping
// again at once.
TEST_F(AsyncEchoTest, HandlersThatPingAgain) {
  echo->RemoteHost(Env("NW_TEST_BLACKHOLE"));
  echo->TimeOut(100);
  int rounds = 0;
  log->onError = [&] {
    echo->RemoteHost("127.0.0.1");
    echo->PingAsync();
  };
  log->onComplete = [&] {
    if (++rounds < 3) echo->PingAsync();
  };
  echo->PingAsync();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return rounds == 3; }));
  EXPECT_EQ(log->events, (Seq{kNoAnswer, "Complete", "Complete", "Complete"}));
  EXPECT_EQ(echo->Successful(), nw::Boolean(true));
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
}

// An answer to an echo that timed out comes while the next echo waits: the
// next one takes only its own (here the forger's TTL 99, the late one's 22).
TEST_F(AsyncEchoTest, AnAnswerAfterTheTimeOutIsDropped) {
  nwtest::EchoForger forger;
  ASSERT_TRUE(forger.Ready());
  const std::string hole = Env("NW_TEST_BLACKHOLE");
  const uint32_t holeAddress = ::inet_addr(hole.c_str());
  echo->RemoteHost(hole);
  echo->Data("late");
  echo->TimeOut(100);
  echo->PingAsync();
  const auto first = forger.NextRequest(holeAddress, "late", 5s);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log->events, (Seq{kNoAnswer, "Complete"}));

  log->events.clear();
  echo->TimeOut(10000);
  echo->PingAsync();
  const auto second = forger.NextRequest(holeAddress, "late", 5s);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(forger.Send(nwtest::Forged(holeAddress, 22, nwtest::EchoMessage(0, &(*first)[4], "late"))));
  ASSERT_TRUE(forger.Send(nwtest::Forged(holeAddress, 99, nwtest::EchoMessage(0, &(*second)[4], "late"))));
  ASSERT_TRUE(Ended());
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(echo->TTL(), 99);
  EXPECT_EQ(echo->DataReply(), "late");
}

// TimeOut is the blocking echo's wait too.
TEST_F(AsyncEchoTest, TimeOutIsPingsWaitToo) {
  echo->RemoteHost(Env("NW_TEST_BLACKHOLE"));
  echo->TimeOut(50);
  const auto start = std::chrono::steady_clock::now();
  echo->Ping();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(log->events, (Seq{kNoAnswer, "Complete"}));
  EXPECT_LT(waited, 450ms) << "waited the default 500 ms, not TimeOut";
}

}  // namespace
