// nwSOCKS5 as an object: its properties, the attachment and its in-use
// mark, Use and Method, the errors that come from the TCP object, and the
// suppression of an error raised twice.
#include "norvane5/nwSOCKS5.h"
#include "socks/SocksTestSupport.h"

using namespace nwtest;

namespace {

class Socks5Object : public ::testing::Test {
 protected:
  std::shared_ptr<nwTCP> tcp = nwTCP::New();
  std::shared_ptr<nwSOCKS5> socks = nwSOCKS5::New();
};

TEST_F(Socks5Object, FreshValues) {
  EXPECT_EQ(socks->RemoteHost(), "");
  EXPECT_EQ(socks->RemoteHostIP(), "");
  EXPECT_EQ(socks->RemotePort(), "");
  EXPECT_EQ(socks->UserName(), "");
  EXPECT_EQ(socks->PassWord(), "");
  EXPECT_EQ(socks->Use(), nw::Boolean(true));
  EXPECT_EQ(socks->Method(), nwSOCKS5Connect);
  EXPECT_EQ(socks->LastErrorCode(), 0);
  EXPECT_EQ(socks->LastErrorString(), "No Error");
  EXPECT_EQ(socks->SOCKSUsedAddress(), "-1");
  EXPECT_EQ(socks->SOCKSUsedPort(), "-1");
  EXPECT_EQ(socks->SOCKSRemoteHost(), "-1");
  EXPECT_EQ(socks->SOCKSRemotePort(), "-1");
}

TEST_F(Socks5Object, RemoteHostSetsTheAddressOnlyForADottedText) {
  socks->RemoteHost("10.1.2.3");
  EXPECT_EQ(socks->RemoteHostIP(), "10.1.2.3");
  socks->RemoteHost("proxy.example");
  EXPECT_EQ(socks->RemoteHostIP(), "");
  EXPECT_EQ(socks->RemoteHost(), "proxy.example");
  socks->RemoteHost("255.255.255.255");
  EXPECT_EQ(socks->RemoteHostIP(), "");
}

TEST_F(Socks5Object, AnAttachedTcpObjectIsRefusedToASecondProxy) {
  auto other = nwSOCKS5::New();
  ProxyLog<nwSOCKS5> log(*other, *tcp);
  socks->UseTCP(tcp);
  other->UseTCP(tcp);
  EXPECT_EQ(log.events, (Seq{"Error(11220,Passed nwTCP socket class is being used already by a SOCKS5 class)"}));
  // The same object again is refused as well.
  ProxyLog<nwSOCKS5> own(*socks, *tcp);
  socks->UseTCP(tcp);
  EXPECT_EQ(own.events, (Seq{"Error(11220,Passed nwTCP socket class is being used already by a SOCKS5 class)"}));

  // Released, it can be attached again by anyone.
  socks->ReleaseTCP();
  socks->ReleaseTCP();  // nothing held: nothing happens
  log.events.clear();
  other->UseTCP(tcp);
  EXPECT_EQ(log.events, Seq{});
}

TEST_F(Socks5Object, AMarkDiesWithItsHolder) {
  socks->UseTCP(tcp);
  socks.reset();
  auto other = nwSOCKS5::New();
  ProxyLog<nwSOCKS5> log(*other, *tcp);
  other->UseTCP(tcp);
  EXPECT_EQ(log.events, Seq{});
}

TEST_F(Socks5Object, ATcpObjectThatWentLeavesNoMarkBehind) {
  socks->UseTCP(tcp);
  tcp.reset();
  // Whatever reuses its memory is not held by anyone.
  for (int i = 0; i < 8; ++i) {
    auto fresh = nwTCP::New();
    auto other = nwSOCKS5::New();
    ProxyLog<nwSOCKS5> log(*other, *fresh);
    other->UseTCP(fresh);
    EXPECT_EQ(log.events, Seq{});
  }
}

TEST_F(Socks5Object, ReadAndClearOnEachOwn) {
  // A refused attachment is raised with close, so the pair is cleared by
  // the time the event is over; refused connects twice show suppression.
  socks->UseTCP(tcp);
  ProxyLog<nwSOCKS5> log(*socks, *tcp);
  int32_t seenCode = 0;
  auto sub = socks->SOCKS5Error.Connect([&](int32_t&, std::string&) { seenCode = socks->LastErrorCode(); });
  const std::string port = std::to_string(ClosedPort());
  tcp->wsConnect("127.0.0.1", port);
  ASSERT_TRUE(PumpUntil([&] { return log.events.size() >= 1; }));
  EXPECT_EQ(seenCode, 11201);
  EXPECT_EQ(socks->LastErrorCode(), 0);

  // The same code again, with no Reset in between, is dropped whole; the
  // TCP object's own Error still comes.
  EventLog tcpLog(*tcp);
  tcp->wsConnect("127.0.0.1", port);
  ASSERT_TRUE(tcpLog.Await("Error(10061)"));
  EXPECT_EQ(log.events, (Seq{"Error(11201,Connection was refused)"}));
}

TEST_F(Socks5Object, ErrorWithoutCloseStaysReadableOnce) {
  // The proxy closing before the greeting was answered at level 0: 11208,
  // without close.
  Fd listener = Listen();
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  EventLog tcpLog(*tcp);
  ASSERT_TRUE(tcpLog.Await("Connected"));
  Fd peer = AcceptFrom(listener);
  socks->UseTCP(tcp);  // attached while connected: level 0
  ProxyLog<nwSOCKS5> log(*socks, *tcp);
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Closed"); }));
  EXPECT_EQ(log.events,
            (Seq{"Error(11208,SOCKS5 closed connection before any negotiation could take place)", "Closed"}));
  EXPECT_EQ(socks->LastErrorCode(), 11208);
  EXPECT_EQ(socks->LastErrorCode(), 0);
  EXPECT_EQ(socks->LastErrorString(), "SOCKS5 closed connection before any negotiation could take place");
  EXPECT_EQ(socks->LastErrorString(), "No Error");
}

TEST_F(Socks5Object, TcpErrorsBecomeProxyErrors) {
  NW_REQUIRE_TEST_NAMESPACE();
  socks->UseTCP(tcp);
  socks->Use(false);  // errors are reported with Use off as well
  ProxyLog<nwSOCKS5> log(*socks, *tcp);
  tcp->wsConnect("nosuch.nw.test", "80");
  ASSERT_TRUE(PumpUntil([&] { return !log.events.empty(); }));
  EXPECT_EQ(log.events, (Seq{"Error(11203,Can't resolve SOCKS5 host)"}));

  // A reset by the peer is any other error.
  Fd listener = Listen();
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPConnected; }));
  log.events.clear();
  Reset(peer);
  ASSERT_TRUE(PumpUntil([&] { return !log.events.empty(); }));
  EXPECT_EQ(log.events.front(), "Error(11209,TCP socket error)");
}

TEST_F(Socks5Object, UseOffPassesEverythingOn) {
  socks->UseTCP(tcp);
  socks->Use(false);
  for (const Style style : {Style::Buffered, Style::Raw}) {
    tcp->UseBuffer(style == Style::Buffered);
    ProxyLog<nwSOCKS5> log(*socks, *tcp);
    ScriptedProxy proxy(*tcp);
    ASSERT_TRUE(proxy.Connect());
    ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPConnected; }));
    ASSERT_TRUE(SendAll(proxy.peer, B({5, 0}) + "plain"));
    ASSERT_TRUE(PumpUntil([&] { return log.data.size() >= 7; }));
    EXPECT_EQ(log.data, B({5, 0}) + "plain") << StyleName(style);
    EXPECT_EQ(Receive(proxy.peer, 1, 50ms), "") << "nothing is sent with Use off";
    tcp->wsClose();
  }
}

TEST_F(Socks5Object, ChangingUseOrMethodClosesTheConnection) {
  socks->UseTCP(tcp);
  ScriptedProxy proxy(*tcp);
  ASSERT_TRUE(proxy.Connect());
  ASSERT_EQ(Receive(proxy.peer, 3), B({5, 1, 0}));
  socks->Use(true);  // unchanged: nothing happens
  socks->Method(nwSOCKS5Connect);
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  socks->Method(nwSOCKS5Bind);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  std::string sent;
  EXPECT_TRUE(proxy.AwaitClientClose(sent));

  ASSERT_TRUE(proxy.Connect());
  ASSERT_EQ(Receive(proxy.peer, 3), B({5, 1, 0}));
  socks->Use(false);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
}

TEST_F(Socks5Object, PublishesTheAddressesTheProxyReports) {
  socks->UseTCP(tcp);
  socks->Method(nwSOCKS5Bind);
  socks->RemoteHost("10.1.2.3");
  socks->RemotePort("40000");
  ScriptedProxy proxy(*tcp);
  ProxyLog<nwSOCKS5> log(*socks, *tcp);
  ASSERT_TRUE(proxy.Connect());
  ASSERT_TRUE(proxy.Play({{B({5, 1, 0}), {B({5, 0})}},
                          {B({5, 2, 0, 1, 10, 1, 2, 3, 156, 64}), {B({5, 0, 0, 1, 0, 0, 0, 0, 4, 0})}}}));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("SuccessfulBind"); }));
  EXPECT_EQ(socks->SOCKSUsedAddress(), "0.0.0.0");
  EXPECT_EQ(socks->SOCKSUsedPort(), "1024");
  ASSERT_TRUE(proxy.Play({{"", {B({5, 0, 0, 1, 192, 168, 1, 20, 156, 64})}}}));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("HostConnected"); }));
  EXPECT_EQ(socks->SOCKSRemoteHost(), "192.168.1.20");
  EXPECT_EQ(socks->SOCKSRemotePort(), "40000");

  // A close by the proxy now raises nothing of the proxy object's; the
  // next connection starts over.
  proxy.peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Closed"); }));
  EXPECT_EQ(log.events, (Seq{"SuccessfulBind", "HostConnected", "Closed"}));
  ASSERT_TRUE(proxy.Connect());
  EXPECT_EQ(Receive(proxy.peer, 3), B({5, 1, 0}));
}

TEST_F(Socks5Object, NamedReplyLeavesThePublishedAddressAsItWas) {
  socks->UseTCP(tcp);
  socks->RemoteHost("10.1.2.3");
  socks->RemotePort("80");
  ScriptedProxy proxy(*tcp);
  ProxyLog<nwSOCKS5> log(*socks, *tcp);
  ASSERT_TRUE(proxy.Connect());
  ASSERT_TRUE(proxy.Play({{B({5, 1, 0}), {B({5, 0})}},
                          {B({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}), {B({5, 0, 0, 3, 1, 'h', 0, 80})}}}));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Successful"); }));
  EXPECT_EQ(socks->SOCKSUsedAddress(), "-1");
  EXPECT_EQ(socks->SOCKSUsedPort(), "-1");
}

}  // namespace

namespace {

TEST_F(Socks5Object, AClosingErrorAtLevelZeroIsFollowedByTheCloseOfItsOwn) {
  // Attached while connected (level 0), then a refused attachment of
  // another TCP object closes the one held: 11220, then inside that close
  // 11208.
  Fd listener = Listen();
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPConnected; }));
  socks->UseTCP(tcp);
  auto other = nwTCP::New();
  auto holder = nwSOCKS5::New();
  holder->UseTCP(other);
  ProxyLog<nwSOCKS5> log(*socks, *tcp);
  socks->UseTCP(other);
  EXPECT_EQ(log.events,
            (Seq{"Error(11220,Passed nwTCP socket class is being used already by a SOCKS5 class)",
                 "Error(11208,SOCKS5 closed connection before any negotiation could take place)", "Closed"}));
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_EQ(socks->LastErrorCode(), 0);
}

}  // namespace
