// nwICMPEcho with addresses: the properties, echoes to loopback, the black
// hole and the namespace's rejecting addresses, TTL as input and output,
// the refused request, and handlers that call back into the object.

#include "IcmpTestSupport.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwICMPTracert.h"
#include "support/IcmpIdentity.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;
using nwtest::DefaultTtl;
using nwtest::EchoTest;
using nwtest::Env;
using nwtest::Seq;

using nwtest::kDenied;
using nwtest::kNoAnswer;

// The values before any echo. RemoteHostLong reads -1 for no address, and "No Error" means that
// nothing has run yet, unlike the "Success" an answered echo leaves.
TEST_F(EchoTest, NewObject) {
  EXPECT_EQ(echo->RemoteHost(), "");
  EXPECT_EQ(echo->RemoteHostIP(), "");
  EXPECT_EQ(echo->RemoteHostLong(), -1);
  EXPECT_EQ(echo->Data(), "Ping");
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  EXPECT_EQ(echo->StatusCode(), 0);
  EXPECT_EQ(echo->StatusDescription(), "No Error");
  EXPECT_EQ(echo->TTL(), 255);
  EXPECT_EQ(echo->DataReply(), "");
  EXPECT_EQ(echo->TimeMS(), 0);
  EXPECT_EQ(nwtest::Opened(), 0) << "no ICMP handle until an echo runs";
}

TEST_F(EchoTest, PropertyLets) {
  // An empty text is replaced by "PING" in capitals, which is not the "Ping" a new object starts
  // with.
  echo->Data("");
  EXPECT_EQ(echo->Data(), "PING");
  echo->Data("abc");
  EXPECT_EQ(echo->Data(), "abc");

  // Values below -1 are stored as 255, while -1 and 300 are kept as given. The setter does not
  // refuse those two; they fail later, when Ping is called.
  const std::pair<int16_t, int16_t> ttls[] = {{-5, 255}, {-1, -1}, {300, 300}, {0, 0}, {-2, 255}, {17, 17}};
  for (const auto& [set, stored] : ttls) {
    echo->TTL(set);
    EXPECT_EQ(echo->TTL(), stored) << "set " << set;
  }

  echo->RemoteHost("127.0.0.1");
  EXPECT_EQ(echo->RemoteHostIP(), "127.0.0.1");
  // The address in network order, read as a little-endian number: the bytes 7F 00 00 01 give
  // 0x0100007F.
  EXPECT_EQ(echo->RemoteHostLong(), 0x0100007F);
  // Setting a name must clear the IP of the address before it, or an echo could go to the old
  // host.
  echo->RemoteHost("target.nw.test");
  EXPECT_EQ(echo->RemoteHost(), "target.nw.test");
  EXPECT_EQ(echo->RemoteHostIP(), "");
  echo->RemoteHost("0.0.0.0");
  EXPECT_EQ(echo->RemoteHostIP(), "0.0.0.0");
  EXPECT_EQ(echo->RemoteHostLong(), -1) << "an address of 0 reads -1";
  echo->RemoteHost("255.255.255.255");
  EXPECT_EQ(echo->RemoteHostIP(), "") << "the failure value of inet_addr is a name";
}

// The short pump gives a late event the chance to show up. Neither count can be negative, so a sum
// of 0 means no look-up and no handle.
TEST_F(EchoTest, EmptyHostDoesNothing) {
  echo->Ping();
  nwtest::PumpFor(50ms);
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(nwtest::Lookups() + nwtest::Opened(), 0);
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
}

// For tests that need a host that answers. The base SetUp has to come before RemoteHost, since it
// creates the object and sets the call counts to zero.
class LoopbackEcho : public EchoTest {
 protected:
  void SetUp() override {
    NW_REQUIRE_TEST_NAMESPACE();
    EchoTest::SetUp();
    echo->RemoteHost("127.0.0.1");
  }
};

// Nothing is pumped here: Ping blocks and raises its event before it returns. TTL is input and
// output at once, so the 255 that was sent is replaced by the TTL of the reply.
TEST_F(LoopbackEcho, DefaultDataComesBack) {
  echo->Ping();
  EXPECT_EQ(log->events, Seq{"Complete"}) << "raised before Ping returns";
  EXPECT_EQ(echo->Successful(), nw::Boolean(true));
  EXPECT_EQ(echo->StatusCode(), 0);
  EXPECT_EQ(echo->StatusDescription(), "Success");
  EXPECT_EQ(echo->DataReply(), "Ping");
  EXPECT_EQ(echo->TTL(), DefaultTtl());
  EXPECT_GE(echo->TimeMS(), 0);
  // 500 ms is the default TimeOut, so an answered echo has to stay below it.
  EXPECT_LT(echo->TimeMS(), 500);
  EXPECT_EQ(nwtest::Lookups(), 0);
  EXPECT_EQ(nwtest::Opened(), 1);
  EXPECT_EQ(nwtest::Closed(), 1) << "the handle is open only while the echo runs";
}

// An answer too long for the record is still an answer: Successful stays true and just the text
// becomes "Unknown". Text with a zero inside comes back cut at the zero.
TEST_F(LoopbackEcho, DataComesBackAsSent) {
  // 329 characters still leave the zero that ends the text in the record's
  // 330 bytes; 330 fill them.
  const std::pair<std::string, std::string> table[] = {
      {"A much longer line of data to send", "A much longer line of data to send"},
      {"short", "short"},  // after the longer one: nothing of it is left
      {std::string(329, 'd'), std::string(329, 'd')},
      {std::string(330, 'e'), "Unknown"},
      {std::string(2000, 'f'), "Unknown"},
      {std::string("up to\0here", 10), "up to"},
  };
  for (const auto& [data, reply] : table) {
    echo->Data(data);
    echo->Ping();
    EXPECT_EQ(echo->Successful(), nw::Boolean(true)) << data.size() << " bytes";
    EXPECT_EQ(echo->DataReply(), reply) << data.size() << " bytes";
  }
  // Six rows, six "Complete" and no error in between.
  EXPECT_EQ(log->events, Seq(std::size(table), "Complete"));
}

// Both values pass the setter but lie outside the 0 to 255 a TTL can hold, so Ping throws Overflow
// to its caller instead of raising ICMPError.
TEST_F(LoopbackEcho, TtlOutOfRangeFailsToTheCaller) {
  for (const int16_t ttl : {int16_t{300}, int16_t{-1}}) {
    echo->TTL(ttl);
    try {
      echo->Ping();
      // The check in the catch block runs on a throw alone; without this line a Ping that returned
      // would pass unnoticed.
      ADD_FAILURE() << "Ping with TTL " << ttl << " returned";
    } catch (const nw::RuntimeError& e) {
      EXPECT_EQ(e.Number(), nw::RuntimeError::Overflow);
    }
  }
  // The throw comes before anything is sent, and it leaves the TTL and the status text as they
  // were.
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(nwtest::Sent(), 0);
  EXPECT_EQ(echo->TTL(), -1);
  EXPECT_EQ(echo->StatusDescription(), "No Error");
  // Two failed calls, one open: the first leaves its handle behind and the second takes it over.
  EXPECT_EQ(nwtest::Opened(), 1) << "the open handle is used again, not opened beside";
  EXPECT_EQ(nwtest::Closed(), 0) << "the handle stays open";
  echo->CancelPing();
  EXPECT_EQ(nwtest::Closed(), 1) << "until CancelPing";

  // Back to a usable TTL by way of the setter's default; the echo after it shows that neither the
  // throws nor CancelPing spoiled the object.
  echo->TTL(-5);
  EXPECT_EQ(echo->TTL(), 255);
  echo->Ping();
  EXPECT_EQ(log->events, Seq{"Complete"});
}

// More than one IP packet holds: the system refuses the request.
TEST_F(LoopbackEcho, DataBeyondOnePacketIsNoAnswer) {
  // An IPv4 packet holds 65535 bytes. Less 20 for the IP header and 8 for the ICMP header, 65507
  // are left for data, so this is one too many.
  echo->Data(std::string(65508, 'x'));
  echo->Ping();
  EXPECT_EQ(log->events, (Seq{kNoAnswer, "Complete"}));
  echo->Data(std::string(65507, 'x'));
  echo->Ping();
  EXPECT_EQ(log->events, (Seq{kNoAnswer, "Complete", "Complete"})) << "the largest that fits";
  // It was answered, but the data is far longer than the reply record's 330 bytes.
  EXPECT_EQ(echo->DataReply(), "Unknown");
}

// No ICMP socket to be had ends like no answer, but with the reason the
// socket layer gave: a missing permission is not an unreachable host.
TEST_F(LoopbackEcho, NoIcmpSocketReportsWhy) {
  const struct {
    int error;
    const char* event;
  } table[] = {
      {win::WSAEACCES, kDenied},
      {win::WSAEMFILE, "Error(10024,Too many open files)"},
  };
  for (const auto& row : table) {
    log->events.clear();
    // Just the next IcmpCreateFile fails, with the row's error. That number must reach both the
    // event and StatusCode, in place of the 11003 of an unanswered echo.
    win::fault::FailNext("IcmpCreateFile", row.error);
    echo->Ping();
    EXPECT_EQ(log->events, (Seq{row.event, "Complete"}));
    EXPECT_EQ(echo->Successful(), nw::Boolean(false));
    EXPECT_EQ(echo->StatusCode(), row.error);
    EXPECT_EQ(echo->TimeMS(), -1);
    EXPECT_EQ(echo->TTL(), 0);
  }
  // The next echo opens its socket afresh.
  log->events.clear();
  // The failed rounds left TTL at 0, and this echo has to succeed with that value still set.
  echo->Ping();
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(echo->Successful(), nw::Boolean(true));
}

TEST_F(EchoTest, BlackHoleTimesOut) {
  NW_REQUIRE_TEST_NAMESPACE();
  echo->RemoteHost(Env("NW_TEST_BLACKHOLE"));
  int32_t timeAtError = 0;
  // Reads TimeMS from inside ICMPError. The handler still sees the 0 of a new object; the -1 is
  // written once the handler has returned.
  log->onError = [&] { timeAtError = echo->TimeMS(); };
  const auto start = std::chrono::steady_clock::now();
  echo->Ping();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(log->events, (Seq{kNoAnswer, "Complete"}));
  EXPECT_EQ(timeAtError, 0) << "TimeMS is set after the error";
  // The lower bound sits a little under the default wait of 500 ms to allow for timer slack, and
  // it proves that Ping really waited. The upper one is wide, for slow machines.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  EXPECT_EQ(echo->StatusCode(), 11003);
  EXPECT_EQ(echo->StatusDescription(), "Destination host unreachable");
  EXPECT_EQ(echo->TimeMS(), -1);
  EXPECT_EQ(echo->TTL(), 0);
  EXPECT_EQ(echo->DataReply(), "");

  // The TTL of 0 left behind goes out as the system's default.
  log->events.clear();
  echo->RemoteHost("127.0.0.1");
  echo->Ping();
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(echo->TTL(), DefaultTtl());
}

// One rejecting address: the environment variable that holds it, and the status and text its
// report must give.
struct Rejected {
  const char* variable;
  int32_t status;
  const char* text;
};

// An ICMP error report is an answer: Successful, its status and text.
TEST_F(EchoTest, ErrorReportsAreAnswers) {
  NW_REQUIRE_TEST_NAMESPACE();
  const Rejected table[] = {
      {"NW_TEST_UNREACHABLE_HOST", 11003, "Destination host unreachable"},
      {"NW_TEST_UNREACHABLE_NET", 11002, "Destination net unreachable"},
      {"NW_TEST_UNREACHABLE_PROTOCOL", 11004, "Destination protocol unreachable"},
  };
  for (const Rejected& r : table) {
    log->events.clear();
    echo->RemoteHost(Env(r.variable));
    // An unset variable would give an empty host, for which Ping does nothing; stopping here names
    // the variable instead of failing on a missing event.
    ASSERT_NE(echo->RemoteHostIP(), "") << r.variable;
    echo->Ping();
    EXPECT_EQ(log->events, Seq{"Complete"}) << r.variable;
    // StatusCode 11003 alone does not tell a rejection from silence. The black hole leaves the
    // same number, but with Successful false and an error event.
    EXPECT_EQ(echo->Successful(), nw::Boolean(true)) << r.variable;
    EXPECT_EQ(echo->StatusCode(), r.status) << r.variable;
    EXPECT_EQ(echo->StatusDescription(), r.text) << r.variable;
    EXPECT_EQ(echo->DataReply(), "") << r.variable;
    // This is the TTL the report arrived with. It stays in the property and becomes the outgoing
    // TTL of the next row.
    EXPECT_EQ(echo->TTL(), DefaultTtl()) << r.variable;
  }
}

TEST_F(EchoTest, TtlExpiredTransit) {
  NW_REQUIRE_TEST_NAMESPACE();
  const std::string beyond = Env("NW_TEST_BEYOND_ROUTER");
  if (beyond.empty()) GTEST_SKIP() << "the test run has no router namespace";
  echo->RemoteHost(beyond);
  // With a TTL of 1 the first router has to drop the packet and report it, so the target beyond it
  // is never reached.
  echo->TTL(1);
  echo->Ping();
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(echo->Successful(), nw::Boolean(true));
  EXPECT_EQ(echo->StatusCode(), 11013);
  EXPECT_EQ(echo->StatusDescription(), "TTL expired transit");
  // A value above 1 shows that the TTL set for sending was overwritten.
  EXPECT_GT(echo->TTL(), 1) << "the report's own TTL";
}

TEST_F(LoopbackEcho, CancelPingClearsTheResult) {
  win::fault::FailNext("IcmpCreateFile");
  echo->Ping();
  // Makes sure there is a failed result to clear; otherwise the checks below would also pass on an
  // object that never ran.
  ASSERT_EQ(echo->StatusCode(), 10013);
  echo->CancelPing();
  EXPECT_EQ(echo->Successful(), nw::Boolean(false));
  EXPECT_EQ(echo->StatusCode(), 0);
  EXPECT_EQ(echo->StatusDescription(), "No Error");
  EXPECT_EQ(echo->DataReply(), "");
  EXPECT_EQ(log->events, (Seq{kDenied, "Complete"})) << "CancelPing raises nothing";
}

// A handler's own Ping or CancelPing ends the echo that raised the error.
TEST_F(EchoTest, ErrorHandlerThatPingsAgainWins) {
  NW_REQUIRE_TEST_NAMESPACE();
  // The failure is used up by the outer Ping, so the handler's own Ping can open its socket
  // normally.
  win::fault::FailNext("IcmpCreateFile");
  echo->RemoteHost("127.0.0.2");
  log->onError = [&] {
    log->onError = nullptr;
    echo->RemoteHost("127.0.0.1");
    echo->Ping();
  };
  // The outer Ping fails and raises the error, and the handler's Ping runs to its "Complete"
  // inside that event. Back in the outer call, the object belongs to the newer echo, so the old
  // one must neither write its -1 nor raise a second "Complete".
  echo->Ping();
  EXPECT_EQ(log->events, (Seq{kDenied, "Complete"})) << "one Complete, the handler's";
  EXPECT_EQ(echo->Successful(), nw::Boolean(true));
  EXPECT_GE(echo->TimeMS(), 0) << "not overwritten by the ended echo";
  EXPECT_EQ(nwtest::Closed(), 1) << "the handler's handle";
}

// Cancelling inside ICMPError ends the echo there: no "Complete" follows, and the 10013 is cleared
// and not written again.
TEST_F(LoopbackEcho, ErrorHandlerThatCancels) {
  win::fault::FailNext("IcmpCreateFile");
  log->onError = [&] { echo->CancelPing(); };
  echo->Ping();
  EXPECT_EQ(log->events, Seq{kDenied});
  EXPECT_EQ(echo->StatusCode(), 0);
}

// Ping is still running when the last outside reference goes, so the object must stay alive until
// the call has unwound. The equal counts show that its handle is closed as well.
TEST_F(LoopbackEcho, CompleteHandlerReleasesTheObject) {
  log->onComplete = [&] { echo.reset(); };
  echo->Ping();  // the handler drops the last reference
  EXPECT_EQ(log->events, Seq{"Complete"});
  EXPECT_EQ(echo, nullptr);
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
}

TEST_F(LoopbackEcho, CompleteHandlerPingsAgain) {
  int rounds = 0;
  // Each new Ping runs inside the handler of the one before, three deep. The counter stops it:
  // rounds 1 and 2 ping again, round 3 does not.
  log->onComplete = [&] {
    if (++rounds < 3) echo->Ping();
  };
  echo->Ping();
  EXPECT_EQ(log->events, Seq(3, "Complete"));
  EXPECT_EQ(nwtest::Opened(), nwtest::Closed());
}

// A process of its own, whose group the namespace's ping_group_range leaves
// out: what one echo to 127.0.0.1 raises and leaves.
std::string EchoInChild(nwtest::Icmp allowed) {
  // The child hands back its findings as text, so the parent does the checking. Each event is
  // followed by a blank, then come the fields, as in "Complete TimeMS 0 TTL 64 DataReply 'Ping'".
  return nwtest::InChildWith(allowed, [] {
    auto echo = nwICMPEcho::New();
    nwtest::EchoLog log(*echo);
    echo->RemoteHost("127.0.0.1");
    echo->Ping();
    std::string out;
    for (const std::string& event : log.events) out += event + " ";
    return out + "TimeMS " + std::to_string(echo->TimeMS()) + " TTL " + std::to_string(echo->TTL()) + " DataReply '" +
           echo->DataReply() + "'";
  });
}

TEST(EchoWithoutDatagramSockets, UsesARawSocket) {
  NW_REQUIRE_TEST_NAMESPACE();
  const std::string out = EchoInChild(nwtest::Icmp::RawOnly);
  // Nine characters are "Complete" and its blank. Finding them at the very start means that no
  // error was raised first.
  EXPECT_EQ(out.substr(0, 9), "Complete ") << out;
  // TimeMS varies from run to run, so the comparison starts behind it. TTL and data must match
  // what the usual socket gives.
  EXPECT_NE(out.find(" TTL " + std::to_string(DefaultTtl()) + " DataReply 'Ping'"), std::string::npos) << out;
}

// Neither kind of ICMP socket permitted: the permission is what is missing.
TEST(EchoWithoutDatagramSockets, NorRawOnesIsPermissionDenied) {
  NW_REQUIRE_TEST_NAMESPACE();
  // The whole text can be compared here, since a failed echo leaves the fixed values -1, 0 and an
  // empty reply.
  EXPECT_EQ(EchoInChild(nwtest::Icmp::None), std::string(kDenied) + " Complete TimeMS -1 TTL 0 DataReply ''");
}

// Checks creation and release alone; no method is called and no event is expected.
TEST(IcmpTracert, IsCreatedAndDoesNothing) {
  auto tracert = nwICMPTracert::New();
  EXPECT_NE(tracert, nullptr);
}

}  // namespace
