// nwSOCKS4 as an object: the shared in-use mark, the local resolution of a
// target name (and its failures), the port looked up, stale flags, Use off,
// and the errors that come from the TCP object.
#include "norvane5/nwSOCKS4.h"
#include "norvane5/nwSOCKS5.h"
#include "socks/SocksTestSupport.h"

using namespace nwtest;

namespace {

class Socks4Object : public ::testing::Test {
 protected:
  std::shared_ptr<nwTCP> tcp = nwTCP::New();
  std::shared_ptr<nwSOCKS4> socks = nwSOCKS4::New();
};

TEST_F(Socks4Object, FreshValues) {
  EXPECT_EQ(socks->Use(), nw::Boolean(true));
  EXPECT_EQ(socks->Method(), nwSOCKS4Connect);
  EXPECT_EQ(socks->LastErrorCode(), 0);
  EXPECT_EQ(socks->LastErrorString(), "No Error");
  EXPECT_EQ(socks->SOCKS4BindedPort(), "-1");
  EXPECT_EQ(socks->SOCKS4RemoteHost(), "-1");
  EXPECT_EQ(socks->SOCKS4LocalPort(), "-1");
}

TEST_F(Socks4Object, TheMarkIsSharedWithSocks5) {
  auto socks5 = nwSOCKS5::New();
  socks5->UseTCP(tcp);
  ProxyLog<nwSOCKS4> log(*socks, *tcp);
  socks->UseTCP(tcp);
  EXPECT_EQ(log.events, (Seq{"Error(12014,Passed nwTCP socket class is being used already by a SOCKS5 class)"}));
  // Raised without close, so it stays readable.
  EXPECT_EQ(socks->LastErrorCode(), 12014);

  socks5->ReleaseTCP();
  socks->UseTCP(tcp);
  ProxyLog<nwSOCKS5> log5(*socks5, *tcp);
  socks5->UseTCP(tcp);
  EXPECT_EQ(log5.events, (Seq{"Error(11220,Passed nwTCP socket class is being used already by a SOCKS4 class)"}));
}

TEST_F(Socks4Object, AServiceNamePortIsSentAsItsNumber) {
  socks->UseTCP(tcp);
  socks->RemoteHost("10.1.2.3");
  socks->RemotePort("http");
  ScriptedProxy proxy(*tcp);
  ASSERT_TRUE(proxy.Connect());
  EXPECT_EQ(Hex(Receive(proxy.peer, 9)), Hex(B({4, 1, 0, 80, 10, 1, 2, 3, 0})));
  EXPECT_EQ(socks->RemotePort(), "80");
}

TEST_F(Socks4Object, ANameIsResolvedBeforeTheRequestAndKept) {
  NW_REQUIRE_TEST_NAMESPACE();
  socks->UseTCP(tcp);
  socks->RemoteHost("target.nw.test");
  socks->RemotePort("80");
  ScriptedProxy proxy(*tcp);
  ProxyLog<nwSOCKS4> log(*socks, *tcp);
  ASSERT_TRUE(proxy.Connect());
  EXPECT_EQ(Hex(Receive(proxy.peer, 9)), Hex(B({4, 1, 0, 80, 127, 0, 1, 10, 0})));
  EXPECT_EQ(socks->RemoteHostIP(), "127.0.1.10");
  ASSERT_TRUE(SendAll(proxy.peer, B({0, 90, 0, 0, 0, 0, 0, 0})));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Successful"); }));

  // The next connection needs no resolution: the request goes at once.
  tcp->wsClose();
  ASSERT_TRUE(proxy.Connect());
  EXPECT_EQ(Hex(Receive(proxy.peer, 9)), Hex(B({4, 1, 0, 80, 127, 0, 1, 10, 0})));
}

TEST_F(Socks4Object, NamesThatGiveNoAddressSendNothing) {
  NW_REQUIRE_TEST_NAMESPACE();
  // An unknown name, and one whose address is 0.0.0.0 (which comes back
  // empty and would only be resolved again).
  for (const char* name : {"nosuch.nw.test", "zero.nw.test"}) {
    auto fresh = nwTCP::New();
    auto s = nwSOCKS4::New();
    s->UseTCP(fresh);
    s->RemoteHost(name);
    s->RemotePort("80");
    ScriptedProxy proxy(*fresh);
    ProxyLog<nwSOCKS4> log(*s, *fresh);
    ASSERT_TRUE(proxy.Connect());
    std::string sent;
    EXPECT_TRUE(proxy.AwaitClientClose(sent)) << name;
    EXPECT_EQ(Hex(sent), "") << name;
    EXPECT_EQ(log.events, (Seq{"Error(12001,Can't resolve passed host to IP)", "Closed"})) << name;
    EXPECT_EQ(s->RemoteHostIP(), "") << name;
  }
}

TEST_F(Socks4Object, DataWhileTheNameResolvesIsAFaultOfTheProxy) {
  NW_REQUIRE_TEST_NAMESPACE();
  Fd listener = Listen();
  Fd peer;
  // Connected before the proxy object's own handler: the proxy speaks
  // first, so its bytes are there before the name's answer can be.
  auto sub = tcp->Connected.Connect([&] {
    peer = Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    SetNonBlocking(peer.get());
    SendAll(peer, "early");
  });
  socks->UseTCP(tcp);
  socks->RemoteHost("target.nw.test");
  socks->RemotePort("80");
  ProxyLog<nwSOCKS4> log(*socks, *tcp);
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Closed"); }));
  EXPECT_EQ(log.events, (Seq{"Error(12003,Proxy sent data before any was sent)", "Closed"}));
  std::string sent;
  ASSERT_TRUE(peer.valid());
  EXPECT_TRUE(PumpUntil([&] { return !ReadSome(peer, sent); }));
  EXPECT_EQ(Hex(sent), "") << "no request after the answer came";
  PumpFor(100ms);
  EXPECT_EQ(Hex(sent), "");
}

TEST_F(Socks4Object, AResolutionStillRunningAtTheCloseIsCancelled) {
  NW_REQUIRE_TEST_NAMESPACE();
  socks->UseTCP(tcp);
  socks->RemoteHost("target.nw.test");
  socks->RemotePort("80");
  ScriptedProxy proxy(*tcp);
  ProxyLog<nwSOCKS4> log(*socks, *tcp);
  // The caller closes right as the connection comes up, while the name is
  // being resolved.
  auto sub = tcp->Connected.Connect([&] { tcp->wsClose(); });
  ASSERT_TRUE(proxy.Connect());
  std::string sent;
  EXPECT_TRUE(proxy.AwaitClientClose(sent));
  PumpFor(200ms);  // long enough for the local answer
  EXPECT_EQ(Hex(sent), "");
  EXPECT_EQ(socks->RemoteHostIP(), "") << "the answer never arrived";
  EXPECT_EQ(log.events, Seq{"Closed"});
}

TEST_F(Socks4Object, FlagsAreClearedAtEveryConnected) {
  // A connection that ends without Closed: the reply flags of the first
  // must not make the next reply pass as data.
  socks->UseTCP(tcp);
  socks->RemoteHost("10.1.2.3");
  socks->RemotePort("80");
  ScriptedProxy proxy(*tcp);
  ProxyLog<nwSOCKS4> log(*socks, *tcp);
  ASSERT_TRUE(proxy.Connect());
  ASSERT_TRUE(proxy.Play({{B({4, 1, 0, 80, 10, 1, 2, 3, 0}), {B({0, 90, 0, 0, 0, 0, 0, 0})}}}));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Successful"); }));
  // A reset by the peer ends the connection with Error, not Closed.
  Reset(proxy.peer);
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPClosed; }));
  log.events.clear();
  ASSERT_TRUE(proxy.Connect());
  ASSERT_TRUE(proxy.Play({{B({4, 1, 0, 80, 10, 1, 2, 3, 0}), {B({0, 91, 0, 0, 0, 0, 0, 0})}}}));
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Closed"); }));
  EXPECT_EQ(log.events, (Seq{"Error(12006,SOCKS4 returned: Request rejected or failed)", "Closed"}));
}

TEST_F(Socks4Object, UseOffResetsAndPassesOn) {
  socks->UseTCP(tcp);
  socks->Use(false);
  tcp->UseBuffer(false);
  ScriptedProxy proxy(*tcp);
  ProxyLog<nwSOCKS4> log(*socks, *tcp);
  ASSERT_TRUE(proxy.Connect());
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPConnected; }));
  ASSERT_TRUE(SendAll(proxy.peer, B({0, 90}) + "plain"));
  ASSERT_TRUE(PumpUntil([&] { return log.data.size() >= 7; }));
  EXPECT_EQ(log.data, B({0, 90}) + "plain");
  EXPECT_EQ(Receive(proxy.peer, 1, 50ms), "") << "nothing is sent with Use off";
}

TEST_F(Socks4Object, TcpErrors) {
  socks->UseTCP(tcp);
  ProxyLog<nwSOCKS4> log(*socks, *tcp);
  tcp->wsConnect("127.0.0.1", std::to_string(ClosedPort()));
  ASSERT_TRUE(PumpUntil([&] { return !log.events.empty(); }));
  EXPECT_EQ(log.events, (Seq{"Error(12011,Connection was refused)"}));
  // Not connected, so nothing reset it: still readable.
  EXPECT_EQ(socks->LastErrorCode(), 12011);

  if (nwtest::InTestNamespace()) {
    log.events.clear();
    tcp->wsConnect("nosuch.nw.test", "80");
    ASSERT_TRUE(PumpUntil([&] { return !log.events.empty(); }));
    EXPECT_EQ(log.events, (Seq{"Error(12012,Can't resolve SOCKS4 host)"}));
  }

  // Any other TCP error raises nothing of the proxy's (with Use off, so
  // that the connection stays up without a target).
  socks->Use(false);
  Fd listener = Listen();
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPConnected; }));
  log.events.clear();
  EventLog tcpLog(*tcp);
  Reset(peer);
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPClosed; }));
  EXPECT_TRUE(tcpLog.Has("Error(10054)"));
  for (const auto& e : log.events) EXPECT_EQ(e.rfind("Error(", 0), std::string::npos) << e;
}

}  // namespace

namespace {

TEST_F(Socks4Object, TheErrorEventCarriesTheStoredPairItself) {
  auto holder = nwSOCKS5::New();
  holder->UseTCP(tcp);
  auto sub = socks->SOCKS4Error.Connect([](int32_t& code, std::string& text) {
    code = 1;
    text = "changed";
  });
  socks->UseTCP(tcp);  // 12014, without close
  EXPECT_EQ(socks->LastErrorCode(), 1);
  EXPECT_EQ(socks->LastErrorString(), "changed");
  EXPECT_EQ(socks->LastErrorString(), "No Error");
}

}  // namespace
