// nwSOCKS5 through real SOCKS5 servers started by the test run: Dante (no
// authentication; CONNECT and BIND) and microsocks (user name and
// password). The targets are plain listeners of the test on loopback.
#include "norvane5/nwSOCKS5.h"
#include "socks/SocksTestSupport.h"

using namespace nwtest;

namespace {

// A TCP object with an nwSOCKS5 attached, in one of the receive styles.
class ThroughProxy : public ::testing::TestWithParam<Style> {
 protected:
  void SetUp() override {
    tcp = nwTCP::New();
    tcp->UseBuffer(GetParam() == Style::Buffered);
    socks = nwSOCKS5::New();
    socks->UseTCP(tcp);
    log = std::make_unique<ProxyLog<nwSOCKS5>>(*socks, *tcp);
  }

  void ConnectTo(const char* variable) {
    const auto [host, port] = HostPort(PeerVariable(variable));
    tcp->wsConnect(host, port);
  }

  bool Await(const std::string& event) {
    return PumpUntil([&] { return log->Has(event) || log->Has("Closed"); }) && log->Has(event);
  }

  // Data both ways between the caller and the target's end.
  void Exchange(const Fd& target) {
    tcp->wsSendData(std::string("from caller"));
    EXPECT_EQ(Receive(target, 11), "from caller");
    ASSERT_TRUE(SendAll(target, "from target"));
    EXPECT_TRUE(PumpUntil([&] { return log->data.size() >= 11; }));
    EXPECT_EQ(log->data, "from target");
  }

  std::shared_ptr<nwTCP> tcp;
  std::shared_ptr<nwSOCKS5> socks;
  std::unique_ptr<ProxyLog<nwSOCKS5>> log;
};

TEST_P(ThroughProxy, ConnectToAddress) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen();
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort(std::to_string(PortOf(target.get())));
  ConnectTo("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  EXPECT_EQ(socks->SOCKSUsedAddress(), "127.0.0.1");
  EXPECT_NE(socks->SOCKSUsedPort(), "-1");
  EXPECT_EQ(log->debug, (Seq{"Connected to SOCKS5", "Asking supported sub-negotiation methods.",
                              "SOCKS5 replied with supported methods (if any)", "SOCKS5 needs no negotiation",
                              "SOCKS5 ready for host info", "SOCKS5 sent reply after sending host information",
                              "SOCKS5 successfully connected to host",
                              "SOCKS5 returned host information, [parsing]"}));
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughProxy, ConnectToNameTheProxyResolves) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen("127.0.1.10");  // target.nw.test in the run's DNS zone
  ASSERT_TRUE(target.valid());
  socks->RemoteHost("target.nw.test");
  socks->RemotePort(std::to_string(PortOf(target.get())));
  ConnectTo("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughProxy, Bind) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  socks->Method(nwSOCKS5Bind);
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort("0");
  ConnectTo("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("SuccessfulBind")) << testing::PrintToString(log->events);
  ASSERT_EQ(socks->SOCKSUsedAddress(), "127.0.0.1");
  const int port = std::stoi(socks->SOCKSUsedPort());
  ASSERT_GT(port, 0);
  EXPECT_EQ(socks->SOCKSRemoteHost(), "-1");

  // The expected host connects to where the proxy listens.
  Fd host = nwtest::ConnectTo(static_cast<uint16_t>(port));
  ASSERT_TRUE(host.valid());
  ASSERT_TRUE(Await("HostConnected")) << testing::PrintToString(log->events);
  EXPECT_EQ(socks->SOCKSRemoteHost(), "127.0.0.1");
  EXPECT_EQ(socks->SOCKSRemotePort(), std::to_string(PortOf(host.get())));
  const Seq tail(log->debug.end() - 3, log->debug.end());
  EXPECT_EQ(tail, (Seq{"SOCKS5 returned host information, [parsing]", "SOCKS5 binded random port",
                       "SOCKS5 notified of 3RD incoming connection"}));
  Exchange(host);
}

TEST_P(ThroughProxy, RefusedTarget) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort(std::to_string(ClosedPort()));
  ConnectTo("NW_TEST_SOCKS");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{"Error(11215,Connection refused)", "Closed"}));
}

TEST_P(ThroughProxy, NameTheProxyCannotResolve) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  socks->RemoteHost("nosuch.nw.test");
  socks->RemotePort("80");
  ConnectTo("NW_TEST_SOCKS");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{"Error(11214,Host unreachable)", "Closed"}));
}

TEST_P(ThroughProxy, CredentialsAccepted) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS_AUTH");
  Fd target = Listen();
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort(std::to_string(PortOf(target.get())));
  socks->UserName(PeerVariable("NW_TEST_SOCKS_AUTH_USER"));
  socks->PassWord(PeerVariable("NW_TEST_SOCKS_AUTH_PASSWORD"));
  ConnectTo("NW_TEST_SOCKS_AUTH");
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
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort("80");
  socks->UserName(PeerVariable("NW_TEST_SOCKS_AUTH_USER"));
  socks->PassWord("not the password");
  ConnectTo("NW_TEST_SOCKS_AUTH");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  // microsocks answers a wrong password with status 2, not 1.
  EXPECT_EQ(log->events,
            (Seq{"Error(11207,SOCKS5 returned data during username/password sub-negotiation that was not "
                 "supported)",
                 "Closed"}));
}

TEST_P(ThroughProxy, NoAcceptableMethod) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS_AUTH");
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort("80");
  ConnectTo("NW_TEST_SOCKS_AUTH");
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{"Error(11205,SOCKS5 sub-negotiation returned no supported methods)", "Closed"}));
}

INSTANTIATE_TEST_SUITE_P(Socks5, ThroughProxy, ::testing::Values(Style::Buffered, Style::Raw),
                         [](const auto& info) { return std::string(StyleName(info.param)); });

}  // namespace
