// nwICMPEcho with host names: the look-up through the object's own
// resolver, the echo inside its report, reuse of the address, names that do
// not resolve or resolve to no address, and cancelling a look-up.

#include "IcmpTestSupport.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;
using nwtest::EchoTest;
using nwtest::Seq;

const char* const kNotFound = "Error(11001,Host not found)";

class NameEcho : public EchoTest {
 protected:
  void SetUp() override {
    NW_REQUIRE_TEST_NAMESPACE();
    EchoTest::SetUp();
  }
  bool PumpUntilEvents(size_t count) {
    return nwtest::PumpUntil([&] { return log->events.size() >= count; }, 5s);
  }
};

TEST_F(NameEcho, LooksUpThenEchoes) {
  echo->RemoteHost("target.nw.test");
  echo->Ping();
  EXPECT_EQ(log->events, Seq{}) << "Ping of a name returns before the echo";
  ASSERT_TRUE(PumpUntilEvents(1));
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(echo->RemoteHostIP(), "127.0.1.10");
  EXPECT_EQ(echo->Successful(), nw::Boolean(true));
  EXPECT_EQ(echo->DataReply(), "Ping");
  EXPECT_EQ(nwtest::Lookups(), 1);

  // Again: the address is known, the echo runs inside Ping.
  echo->Ping();
  EXPECT_EQ(log->events, (Seq{"Complete", "Complete"}));
  EXPECT_EQ(nwtest::Lookups(), 1) << "no second look-up";

  // The same name again keeps the address; another name drops it.
  echo->RemoteHost("target.nw.test");
  EXPECT_EQ(echo->RemoteHostIP(), "127.0.1.10");
  echo->RemoteHost("multi.nw.test");
  EXPECT_EQ(echo->RemoteHostIP(), "");
}

TEST_F(NameEcho, UnknownNameRaisesOnlyHostNotFound) {
  echo->RemoteHost("nosuch.nw.test");
  echo->Ping();
  ASSERT_TRUE(PumpUntilEvents(1));
  nwtest::PumpFor(100ms);
  EXPECT_EQ(log->events, Seq{kNotFound});
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  EXPECT_EQ(echo->StatusCode(), 11001);
  EXPECT_EQ(echo->StatusDescription(), "Host not found");
  EXPECT_EQ(echo->RemoteHostIP(), "");
  EXPECT_EQ(nwtest::Opened(), 0) << "no echo";

  echo->Ping();
  ASSERT_TRUE(PumpUntilEvents(2));
  EXPECT_EQ(log->events, (Seq{kNotFound, kNotFound}));
  EXPECT_EQ(nwtest::Lookups(), 2) << "the next Ping looks the name up again";
}

// A name whose only address is 0.0.0.0 ends like one that does not
// resolve, after one look-up.
TEST_F(NameEcho, NameWithoutAddressEndsLikeAnUnknownName) {
  echo->RemoteHost("zero.nw.test");
  echo->Ping();
  ASSERT_TRUE(PumpUntilEvents(1));
  nwtest::PumpFor(200ms);
  EXPECT_EQ(log->events, Seq{kNotFound});
  EXPECT_EQ(echo->RemoteHostIP(), "");
  EXPECT_EQ(nwtest::Lookups(), 1);
  EXPECT_EQ(nwtest::Opened(), 0);
}

TEST_F(NameEcho, CancelPingDuringTheLookUp) {
  echo->RemoteHost("target.nw.test");
  echo->Ping();
  echo->CancelPing();
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  EXPECT_EQ(echo->StatusCode(), 0);
  EXPECT_EQ(echo->StatusDescription(), "No Error");
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(echo->RemoteHostIP(), "");
  EXPECT_EQ(nwtest::Opened(), 0);
}

// The echo runs inside the report, where a TTL that does not fit cannot be
// handed to the program: nothing is sent and nothing raised.
TEST_F(NameEcho, TtlOutOfRangeAfterTheLookUp) {
  echo->TTL(300);
  echo->RemoteHost("target.nw.test");
  echo->Ping();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return echo->RemoteHostIP() != ""; }, 5s));
  nwtest::PumpFor(100ms);
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(nwtest::Sent(), 0);
}

TEST_F(NameEcho, AnotherHostDuringTheLookUp) {
  echo->RemoteHost("target.nw.test");
  echo->Ping();
  echo->RemoteHost("127.0.0.1");
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, Seq{}) << "the old name's answer pings nothing";
  EXPECT_EQ(echo->RemoteHostIP(), "127.0.0.1");
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  echo->Ping();
  EXPECT_EQ(log->events, Seq{"Complete"});
}

TEST_F(NameEcho, ReleasedDuringTheLookUp) {
  echo->RemoteHost("target.nw.test");
  echo->Ping();
  echo.reset();
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(nwtest::Opened(), 0);
}

// An error handler that pings the same name again, from inside the failed
// look-up's report, starts nothing: the resolver hands back the job it is
// reporting. So a handler that always retries cannot loop without end.
TEST_F(NameEcho, ErrorHandlerRetriesTheName) {
  echo->RemoteHost("nosuch.nw.test");
  int retries = 0;
  log->onError = [&] {
    if (++retries < 3) echo->Ping();
  };
  echo->Ping();
  ASSERT_TRUE(PumpUntilEvents(1));
  nwtest::PumpFor(300ms);
  EXPECT_EQ(log->events, Seq{kNotFound});
  EXPECT_EQ(nwtest::Lookups(), 1) << "a retry from inside the report starts nothing";
}

}  // namespace
