// nwSOCKS4 through Dante, started by the test run: CONNECT by address and
// by a name resolved here, BIND end to end, a refused target.
#include "norvane5/nwSOCKS4.h"
#include "socks/SocksTestSupport.h"

using namespace nwtest;

namespace {

using ThroughSocks4 = ThroughProxyTest<nwSOCKS4>;

// The test listens itself and hands the proxy the listener's own port, so the accepted socket is
// the far end of the path and no fixed port is needed.
TEST_P(ThroughSocks4, ConnectToAddress) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen();
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  proxy->UserName("nwtest");
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughSocks4, ConnectToNameResolvedHere) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen("127.0.1.10");  // target.nw.test in the run's DNS zone
  ASSERT_TRUE(target.valid());
  proxy->RemoteHost("target.nw.test");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  EXPECT_EQ(proxy->RemoteHostIP(), "127.0.1.10");
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughSocks4, Bind) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  proxy->Method(nwSOCKS4Bind);
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort("0");
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("SuccessfulBind")) << testing::PrintToString(log->events);
  // The property is text and reads "-1" until a reply sets it, so the check for more than 0 also
  // catches a bind reply that was not stored. It must pass before the cast to uint16_t.
  const int port = std::stoi(proxy->SOCKS4BindedPort());
  ASSERT_GT(port, 0);
  // Dante listens on the address of its external side, 127.0.0.1.
  Fd host = nwtest::ConnectTo(static_cast<uint16_t>(port));
  ASSERT_TRUE(host.valid());
  ASSERT_TRUE(Await("HostConnected")) << testing::PrintToString(log->events);
  EXPECT_EQ(proxy->SOCKS4RemoteHost(), "127.0.0.1");
  // The second reply names the host that connected, so this is the port of the test's own outgoing
  // socket and not the bound port above.
  EXPECT_EQ(proxy->SOCKS4LocalPort(), std::to_string(PortOf(host.get())));
  Exchange(host);
}

TEST_P(ThroughSocks4, RefusedTarget) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(ClosedPort()));
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  // The whole sequence is compared, so a Successful ahead of the refusal would fail too.
  EXPECT_EQ(log->events, (Seq{"Error(12006,SOCKS4 returned: Request rejected or failed)", "Closed"}));
}

INSTANTIATE_TEST_SUITE_P(Socks4, ThroughSocks4, ::testing::Values(Style::Buffered, Style::Raw),
                         [](const auto& testInfo) { return std::string(StyleName(testInfo.param)); });

}  // namespace
