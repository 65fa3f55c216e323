// nwSOCKS4 through Dante, started by the test run: CONNECT by address and
// by a name resolved here, BIND end to end, a refused target.
#include "norvane5/nwSOCKS4.h"
#include "socks/SocksTestSupport.h"

using namespace nwtest;

namespace {

class ThroughSocks4 : public ::testing::TestWithParam<Style> {
 protected:
  void SetUp() override {
    tcp = nwTCP::New();
    tcp->UseBuffer(GetParam() == Style::Buffered);
    socks = nwSOCKS4::New();
    socks->UseTCP(tcp);
    log = std::make_unique<ProxyLog<nwSOCKS4>>(*socks, *tcp);
  }

  void ConnectToProxy() {
    const auto [host, port] = HostPort(PeerVariable("NW_TEST_SOCKS"));
    tcp->wsConnect(host, port);
  }

  bool Await(const std::string& event) {
    return PumpUntil([&] { return log->Has(event) || log->Has("Closed"); }) && log->Has(event);
  }

  void Exchange(const Fd& target) {
    tcp->wsSendData(std::string("from caller"));
    EXPECT_EQ(Receive(target, 11), "from caller");
    ASSERT_TRUE(SendAll(target, "from target"));
    EXPECT_TRUE(PumpUntil([&] { return log->data.size() >= 11; }));
    EXPECT_EQ(log->data, "from target");
  }

  std::shared_ptr<nwTCP> tcp;
  std::shared_ptr<nwSOCKS4> socks;
  std::unique_ptr<ProxyLog<nwSOCKS4>> log;
};

TEST_P(ThroughSocks4, ConnectToAddress) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen();
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort(std::to_string(PortOf(target.get())));
  socks->UserName("nwtest");
  ConnectToProxy();
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughSocks4, ConnectToNameResolvedHere) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Fd target = Listen("127.0.1.10");  // target.nw.test in the run's DNS zone
  ASSERT_TRUE(target.valid());
  socks->RemoteHost("target.nw.test");
  socks->RemotePort(std::to_string(PortOf(target.get())));
  ConnectToProxy();
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  EXPECT_EQ(socks->RemoteHostIP(), "127.0.1.10");
  Fd accepted = AcceptFrom(target);
  ASSERT_TRUE(accepted.valid());
  Exchange(accepted);
}

TEST_P(ThroughSocks4, Bind) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  socks->Method(nwSOCKS4Bind);
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort("0");
  ConnectToProxy();
  ASSERT_TRUE(Await("SuccessfulBind")) << testing::PrintToString(log->events);
  const int port = std::stoi(socks->SOCKS4BindedPort());
  ASSERT_GT(port, 0);
  // Dante listens on the address of its external side, 127.0.0.1.
  Fd host = nwtest::ConnectTo(static_cast<uint16_t>(port));
  ASSERT_TRUE(host.valid());
  ASSERT_TRUE(Await("HostConnected")) << testing::PrintToString(log->events);
  EXPECT_EQ(socks->SOCKS4RemoteHost(), "127.0.0.1");
  EXPECT_EQ(socks->SOCKS4LocalPort(), std::to_string(PortOf(host.get())));
  Exchange(host);
}

TEST_P(ThroughSocks4, RefusedTarget) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort(std::to_string(ClosedPort()));
  ConnectToProxy();
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{"Error(12006,SOCKS4 returned: Request rejected or failed)", "Closed"}));
}

INSTANTIATE_TEST_SUITE_P(Socks4, ThroughSocks4, ::testing::Values(Style::Buffered, Style::Raw),
                         [](const auto& info) { return std::string(StyleName(info.param)); });

}  // namespace
