// nwICMPEcho over ICMPv6 in the test namespace: the echo of ::1 through
// Ping and PingAsync, ICMPv6 error reports (the namespace's reject rules)
// mapped to the IPv4 statuses, and how AddressFamily decides whether an
// IPv6 RemoteHost is an address.

#include "IcmpTestSupport.h"

#include <fstream>
#include <string>

namespace {

using nwtest::EchoTest;
using nwtest::Env;
using nwtest::Seq;

// Reads the hop limit the kernel gives packets sent over lo, so the TTL check follows the
// machine's setting instead of a fixed number. If the file can't be read, the result stays 0.
int LoopbackHopLimit() {
  std::ifstream in("/proc/sys/net/ipv6/conf/lo/hop_limit");
  int hops = 0;
  in >> hops;
  return hops;
}

class Echo6Test : public EchoTest {
 protected:
  void SetUp() override {
    NW_REQUIRE_TEST_NAMESPACE();
    EchoTest::SetUp();
  }
  // Ping, or PingAsync and the loop until its end.
  void PingBy(bool async) {
    // Without this, the "Complete" of an earlier pass would fail the empty-log check below and end
    // the wait before the new echo is done.
    log->events.clear();
    if (!async) {
      echo->Ping();
      return;
    }
    echo->PingAsync();
    EXPECT_EQ(log->events, Seq{}) << "nothing raised inside PingAsync";
    // Waits for "Complete" as the last event, not for the first event, because a silent host
    // raises its no-answer error ahead of it. A failed ASSERT here leaves only PingBy; the calling
    // test goes on to its own checks.
    ASSERT_TRUE(nwtest::PumpUntil([&] { return !log->events.empty() && log->events.back() == "Complete"; }));
  }
};

TEST_F(Echo6Test, LoopbackAnswersBothWays) {
  for (const bool async : {false, true}) {
    echo->AddressFamily(nwAFUnspec);
    echo->RemoteHost("[::1]");
    EXPECT_EQ(echo->RemoteHostIP(), "::1");
    // The payload differs per pass, so a reply left over from the synchronous echo can't pass for
    // the asynchronous one.
    echo->Data(async ? "six from the loop" : "six");
    PingBy(async);
    EXPECT_EQ(log->events, Seq{"Complete"}) << async;
    EXPECT_EQ(echo->Successful(), nw::Boolean(true)) << async;
    EXPECT_EQ(echo->StatusCode(), 0) << async;
    EXPECT_EQ(echo->StatusDescription(), "Success") << async;
    EXPECT_EQ(echo->DataReply(), async ? "six from the loop" : "six") << async;
    EXPECT_EQ(echo->TTL(), LoopbackHopLimit()) << async;
    EXPECT_GE(echo->TimeMS(), 0) << async;
  }
  // The loop makes one echo each way, so each send function is expected exactly once.
  EXPECT_EQ(win::fault::Calls("Icmp6SendEcho"), 1);
  EXPECT_EQ(win::fault::Calls("Icmp6SendEchoAsync"), 1);
  EXPECT_EQ(nwtest::Sent() + win::fault::Calls("IcmpSendEchoAsync"), 0) << "nothing over IPv4";
  EXPECT_EQ(win::fault::Calls("Icmp6CreateFile"), nwtest::Closed()) << "each handle closes with its echo";
}

// The reject rules of unreachable.nft answer with ICMPv6 errors.
TEST_F(Echo6Test, ErrorReportsTakeTheIpv4Statuses) {
  // One reject case: the environment variable that holds the address, then the status and text
  // expected for it.
  struct Rejected {
    const char* variable;
    int32_t status;
    const char* text;
  };
  const Rejected table[] = {
      {"NW_TEST_PROHIBITED6", 11003, "Destination host unreachable"},
      {"NW_TEST_UNREACHABLE_ADDRESS6", 11003, "Destination host unreachable"},
      {"NW_TEST_NO_ROUTE6", 11002, "Destination net unreachable"},
  };
  echo->AddressFamily(nwAFInet6);
  for (const Rejected& r : table) {
    for (const bool async : {false, true}) {
      echo->RemoteHost(Env(r.variable));
      ASSERT_NE(echo->RemoteHostIP(), "") << r.variable;
      PingBy(async);
      EXPECT_EQ(log->events, Seq{"Complete"}) << r.variable << " " << async;
      // An error report counts as an answer: Successful is true and a TTL is present, while
      // StatusCode carries the failure and DataReply stays empty.
      EXPECT_EQ(echo->Successful(), nw::Boolean(true)) << r.variable << " " << async;
      EXPECT_EQ(echo->StatusCode(), r.status) << r.variable << " " << async;
      EXPECT_EQ(echo->StatusDescription(), r.text) << r.variable << " " << async;
      EXPECT_EQ(echo->DataReply(), "") << r.variable << " " << async;
      EXPECT_GT(echo->TTL(), 0) << r.variable << " " << async;
    }
  }
}

TEST_F(Echo6Test, ASilentHostIsNoAnswer) {
  echo->AddressFamily(nwAFInet6);
  echo->RemoteHost("2001:db8::dead");
  echo->TimeOut(100);
  for (const bool async : {false, true}) {
    PingBy(async);
    // Unlike a reject, a timeout raises an error before "Complete", and the time and TTL hold
    // their no-reply values, -1 and 0.
    EXPECT_EQ(log->events, (Seq{nwtest::kNoAnswer, "Complete"})) << async;
    EXPECT_EQ(echo->TimeMS(), -1) << async;
    EXPECT_EQ(echo->TTL(), 0) << async;
  }
}

TEST(Echo6Family, TheFamilyDecidesWhetherAnIpv6HostIsAnAddress) {
  const auto echo = nwICMPEcho::New();
  EXPECT_EQ(echo->AddressFamily(), nwAFInet);
  echo->RemoteHost("0:0::1");
  EXPECT_EQ(echo->RemoteHostIP(), "") << "IPv4 alone: a name, as ever";
  // The host is not set again: changing the family alone re-reads the stored "0:0::1", giving
  // "::1" here and "" once the family is back to nwAFInet.
  echo->AddressFamily(nwAFInet6);
  EXPECT_EQ(echo->RemoteHostIP(), "::1") << "the address, compressed";
  echo->AddressFamily(77);
  EXPECT_EQ(echo->AddressFamily(), nwAFInet6) << "another value is ignored";
  echo->AddressFamily(nwAFInet);
  EXPECT_EQ(echo->RemoteHostIP(), "");
  echo->RemoteHost("127.0.0.1");
  echo->AddressFamily(nwAFInet6);
  EXPECT_EQ(echo->RemoteHostIP(), "127.0.0.1") << "a dotted address in every family";
}

}  // namespace
