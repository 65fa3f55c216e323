// nwHTTPProxy through real HTTP proxies started by the test run: squid (no
// authentication; keeps its connections; refuses port 9) and tinyproxy
// (Basic credentials; closes the connection after its 407). The targets
// are plain listeners of the test on loopback.
#include "norvane5/nwHTTPProxy.h"
#include "socks/SocksTestSupport.h"

using namespace nwtest;

namespace {

using ThroughProxy = ThroughProxyTest<nwHTTPProxy>;

constexpr const char* kSquid = "NW_TEST_HTTP_PROXY";
constexpr const char* kTinyproxy = "NW_TEST_HTTP_PROXY_AUTH";

void Credentials(nwHTTPProxy& proxy) {
  proxy.UserName(PeerVariable("NW_TEST_HTTP_PROXY_AUTH_USER"));
  proxy.PassWord(PeerVariable("NW_TEST_HTTP_PROXY_AUTH_PASSWORD"));
}

TEST_P(ThroughProxy, SquidTunnelsToAnAddress) {
  NW_REQUIRE_PEER(kSquid);
  Fd target = Listen();
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy(kSquid);
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  EXPECT_EQ(proxy->ProxyStatus(), 200);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughProxy, SquidResolvesTheName) {
  NW_REQUIRE_PEER(kSquid);
  Fd target = Listen("127.0.1.10");  // target.nw.test in the run's DNS zone
  ASSERT_TRUE(target.valid());
  proxy->RemoteHost("target.nw.test");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy(kSquid);
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

// The target's first bytes, sent as soon as it accepts, may come in the
// same read as the proxy's answer: they are passed on all the same.
TEST_P(ThroughProxy, SquidPassesOnWhatTheTargetSaysFirst) {
  NW_REQUIRE_PEER(kSquid);
  Fd target = Listen();
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy(kSquid);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  ASSERT_TRUE(SendAll(accepted, "greeting\r\n"));
  EXPECT_TRUE(PumpUntil([&] { return log->data.size() >= 10 || log->Has("Closed"); }));
  EXPECT_EQ(log->events.front(), "Successful");
  EXPECT_EQ(log->data, "greeting\r\n");
  EXPECT_EQ(log->miscounted, 0);
}

TEST_P(ThroughProxy, SquidRefusesAPortItsRulesForbid) {
  NW_REQUIRE_PEER(kSquid);
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort("9");
  ConnectToProxy(kSquid);
  ASSERT_TRUE(Await("Closed"));
  EXPECT_EQ(log->events, (Seq{Error(14009, "HTTP proxy refused the tunnel (403 Forbidden)"), "Closed"}));
  EXPECT_EQ(proxy->ProxyStatus(), 403);
  EXPECT_EQ(proxy->ProxyReason(), "Forbidden");
}

TEST_P(ThroughProxy, SquidCannotReachTheTarget) {
  NW_REQUIRE_PEER(kSquid);
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(ClosedPort()));
  ConnectToProxy(kSquid);
  ASSERT_TRUE(Await("Closed"));
  ASSERT_FALSE(log->events.empty());
  EXPECT_EQ(log->events.front().rfind("Error(14010,HTTP proxy could not open the tunnel to the target (5", 0), 0u)
      << log->events.front();
  EXPECT_GE(proxy->ProxyStatus(), 500);
}

// tinyproxy closes after its 407: the object connects again and sends the
// credentials there; the caller sees its TCP object close once in between.
TEST_P(ThroughProxy, TinyproxyCredentialsAfterIts407) {
  NW_REQUIRE_PEER(kTinyproxy);
  Fd target = Listen();
  Credentials(*proxy);
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy(kTinyproxy);
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Successful") || log->events.size() > 1; }));
  EXPECT_EQ(log->events, (Seq{"Closed", "Successful"}));
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughProxy, TinyproxyPreemptiveCredentials) {
  NW_REQUIRE_PEER(kTinyproxy);
  Fd target = Listen();
  Credentials(*proxy);
  proxy->Preemptive(true);
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy(kTinyproxy);
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughProxy, TinyproxyWithoutCredentials) {
  NW_REQUIRE_PEER(kTinyproxy);
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort("7");
  ConnectToProxy(kTinyproxy);
  ASSERT_TRUE(Await("Closed"));
  EXPECT_EQ(log->events,
            (Seq{Error(14007, "HTTP proxy wants a user name and password (407 Proxy Authentication Required)"),
                 "Closed"}));
}

TEST_P(ThroughProxy, TinyproxyWrongPassword) {
  NW_REQUIRE_PEER(kTinyproxy);
  Credentials(*proxy);
  proxy->PassWord("not it");
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort("7");
  ConnectToProxy(kTinyproxy);
  // Its own close to connect again, then the refusal of the credentials,
  // which tinyproxy words as 401.
  ASSERT_TRUE(PumpUntil([&] { return log->events.size() >= 3; }));
  EXPECT_EQ(log->events,
            (Seq{"Closed", Error(14008, "HTTP proxy denied the user name or password (401 Unauthorized)"), "Closed"}));
}

INSTANTIATE_TEST_SUITE_P(Styles, ThroughProxy, ::testing::Values(Style::Buffered, Style::Raw),
                         [](const auto& testInfo) { return std::string(StyleName(testInfo.param)); });

}  // namespace
