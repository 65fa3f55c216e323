// nwSOCKS5 through real SOCKS5 servers started by the test run: Dante (no
// authentication; CONNECT and BIND) and microsocks (user name and
// password). The targets are plain listeners of the test on loopback.
#include "norvane5/nwSOCKS5.h"
#include "socks/SocksTestSupport.h"

using namespace nwtest;

namespace {

using ThroughProxy = ThroughProxyTest<nwSOCKS5>;

// The host and port have to be set before ConnectToProxy, because the request that names them goes
// out during the hand-shake that call starts. The checks come after Successful, since the reported
// address and port are taken from the proxy's reply.
TEST_P(ThroughProxy, ConnectToAddress) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen();
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  EXPECT_EQ(proxy->SOCKSUsedAddress(), "127.0.0.1");
  // The proxy picks the port it connects from, so no exact value can be expected. The check only
  // rules out "-1", the text that stands for an unknown value, as Bind shows with SOCKSRemoteHost.
  EXPECT_NE(proxy->SOCKSUsedPort(), "-1");
  // The whole sequence is compared, so a text that is added, dropped or moved fails here. "SOCKS5
  // needs no negotiation" stands where CredentialsAccepted expects five texts about the user name
  // and password.
  EXPECT_EQ(log->debug, (Seq{"Connected to SOCKS5", "Asking supported sub-negotiation methods.",
                              "SOCKS5 replied with supported methods (if any)", "SOCKS5 needs no negotiation",
                              "SOCKS5 ready for host info", "SOCKS5 sent reply after sending host information",
                              "SOCKS5 successfully connected to host",
                              "SOCKS5 returned host information, [parsing]"}));
  // Successful shows only that the proxy granted the request. A connection to accept shows that it
  // really reached the target.
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughProxy, ConnectToNameTheProxyResolves) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen("127.0.1.10");  // target.nw.test in the run's DNS zone
  ASSERT_TRUE(target.valid());
  proxy->RemoteHost("target.nw.test");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

// An IPv6 target, once asked for: address type 4 there and back.
TEST_P(ThroughProxy, ConnectToAnIPv6Address) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen("::1");
  ASSERT_TRUE(target.valid());
  // Without this call "::1" would be sent as a host name of address type 3, and a reply of type 4
  // would be refused as a bad packet with error 11210.
  proxy->AddressFamily(nwAFInet6);
  proxy->RemoteHost("::1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  EXPECT_EQ(proxy->SOCKSUsedAddress(), "::1");
  EXPECT_NE(proxy->SOCKSUsedPort(), "-1");
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

// BIND is answered twice on the same connection. The first reply tells where the proxy listens and
// raises SuccessfulBind; the second tells who connected there and raises HostConnected. After that
// the connection carries the data of that host.
TEST_P(ThroughProxy, Bind) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  proxy->Method(nwSOCKS5Bind);
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort("0");
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("SuccessfulBind")) << testing::PrintToString(log->events);
  ASSERT_EQ(proxy->SOCKSUsedAddress(), "127.0.0.1");
  // The text "-1" would still convert to a number, so the check for a port above 0 is what catches
  // a port that was not filled in.
  const int port = std::stoi(proxy->SOCKSUsedPort());
  ASSERT_GT(port, 0);
  // The first reply must leave the remote host unset, since nobody has connected yet.
  EXPECT_EQ(proxy->SOCKSRemoteHost(), "-1");

  // The expected host connects to where the proxy listens.
  Fd host = nwtest::ConnectTo(static_cast<uint16_t>(port));
  ASSERT_TRUE(host.valid());
  ASSERT_TRUE(Await("HostConnected")) << testing::PrintToString(log->events);
  EXPECT_EQ(proxy->SOCKSRemoteHost(), "127.0.0.1");
  // The port in the second reply is the local port of the connecting socket, so the test can
  // predict it exactly.
  EXPECT_EQ(proxy->SOCKSRemotePort(), std::to_string(PortOf(host.get())));
  // Only the three newest texts are compared: two belong to the first reply and one to the second.
  const Seq tail(log->debug.end() - 3, log->debug.end());
  EXPECT_EQ(tail, (Seq{"SOCKS5 returned host information, [parsing]", "SOCKS5 binded random port",
                       "SOCKS5 notified of 3RD incoming connection"}));
  Exchange(host);
}

TEST_P(ThroughProxy, RefusedTarget) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(ClosedPort()));
  ConnectToProxy("NW_TEST_SOCKS");
  // Closed follows the error, so once it is logged the list is complete, and the exact comparison
  // also shows that Successful was not raised.
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{"Error(11215,Connection refused)", "Closed"}));
}

// The name travels to the proxy unresolved, so the failure comes back as a reply code: 4 gives
// error 11214, just as 5 gives 11215 in RefusedTarget.
TEST_P(ThroughProxy, NameTheProxyCannotResolve) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  proxy->RemoteHost("nosuch.nw.test");
  proxy->RemotePort("80");
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{"Error(11214,Host unreachable)", "Closed"}));
}

TEST_P(ThroughProxy, CredentialsAccepted) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS_AUTH");
  Fd target = Listen();
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort(std::to_string(PortOf(target.get())));
  proxy->UserName(PeerVariable("NW_TEST_SOCKS_AUTH_USER"));
  proxy->PassWord(PeerVariable("NW_TEST_SOCKS_AUTH_PASSWORD"));
  ConnectToProxy("NW_TEST_SOCKS_AUTH");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
  EXPECT_EQ(log->debug, (Seq{"Connected to SOCKS5", "Asking supported sub-negotiation methods.",
                              "SOCKS5 replied with supported methods (if any)",
                              "SOCKS5 wants username/password negotiation",
                              "Sending Username/Password in plain text", "Sent Username and password",
                              "SOCKS returned if username/password was accepted", "SOCKS U\\P: Successful",
                              "SOCKS5 ready for host info", "SOCKS5 sent reply after sending host information",
                              "SOCKS5 successfully connected to host",
                              "SOCKS5 returned host information, [parsing]"}));
}

TEST_P(ThroughProxy, CredentialsRefused) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS_AUTH");
  proxy->RemoteHost("127.0.0.1");
  // This target is never asked for, because the negotiation ends before any request is sent; the
  // port need not be open.
  proxy->RemotePort("80");
  proxy->UserName(PeerVariable("NW_TEST_SOCKS_AUTH_USER"));
  proxy->PassWord("not the password");
  ConnectToProxy("NW_TEST_SOCKS_AUTH");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  // microsocks answers a wrong password with status 2, not 1.
  EXPECT_EQ(log->events,
            (Seq{"Error(11207,SOCKS5 returned data during username/password sub-negotiation that was not "
                 "supported)",
                 "Closed"}));
}

// With no user name or password set, the greeting offers only method 0. A server that insists on
// credentials answers 255, which gives error 11205.
TEST_P(ThroughProxy, NoAcceptableMethod) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS_AUTH");
  proxy->RemoteHost("127.0.0.1");
  proxy->RemotePort("80");
  ConnectToProxy("NW_TEST_SOCKS_AUTH");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{"Error(11205,SOCKS5 sub-negotiation returned no supported methods)", "Closed"}));
}

// Each test above runs once per receive style, and the style's name ends the test name.
INSTANTIATE_TEST_SUITE_P(Socks5, ThroughProxy, ::testing::Values(Style::Buffered, Style::Raw),
                         [](const auto& testInfo) { return std::string(StyleName(testInfo.param)); });

}  // namespace
