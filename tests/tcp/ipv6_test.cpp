// AddressFamily on nwTCP: connecting to IPv6 addresses and names, and
// listening for IPv6 peers alone or for both kinds, against plain POSIX
// peers on ::1 and 127.0.0.1.
#include "TcpTestSupport.h"

#include "norvane5/nwAddressFamily.h"

using namespace nwtest;

namespace {

struct Target {
  int32_t family;
  const char* peer;     // where the POSIX listener is
  const char* host;     // what wsConnect is given
  const char* shownIP;  // RemoteHostIP once connected
  bool byName;
};

std::ostream& operator<<(std::ostream& os, const Target& t) {
  return os << "family " << t.family << " '" << t.host << "'";
}

class Ipv6Connect : public TcpObjectTest, public ::testing::WithParamInterface<Target> {};

TEST_P(Ipv6Connect, ConnectsAndShowsTheAddressWithoutBrackets) {
  const Target& t = GetParam();
  if (t.byName && !InTestNamespace()) GTEST_SKIP() << "needs the test namespace's names";
  Fd listener = Listen(t.peer);
  ASSERT_TRUE(listener.valid());
  const uint16_t port = PortOf(listener.get());
  tcp->AddressFamily(t.family);
  tcp->wsConnect(t.host, std::to_string(port));
  ASSERT_TRUE(log->Await("Connected")) << testing::PrintToString(log->events);
  const Seq byAddress{"StateChange(6,0)", "StateChange(7,6)", "Connected"};
  const Seq byName{"StateChange(6,0)", "StateChange(4,6)", "StateChange(5,4)",
                   "StateChange(6,5)", "StateChange(7,6)", "Connected"};
  EXPECT_EQ(log->events, t.byName ? byName : byAddress);
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(tcp->RemoteHost(), t.host);
  EXPECT_EQ(tcp->RemoteHostIP(), t.shownIP);
  EXPECT_EQ(tcp->RemotePort(), std::to_string(port));
  sockaddr_storage client{};
  socklen_t len = sizeof client;
  ::getpeername(peer.get(), reinterpret_cast<sockaddr*>(&client), &len);
  EXPECT_EQ(tcp->LocalPort(), ntohs(reinterpret_cast<const sockaddr_in&>(client).sin_port));

  // Data both ways.
  tcp->wsSendData(std::string("ping"));
  std::string got;
  ASSERT_TRUE(PumpUntil([&] { return ReadSome(peer, got) && got == "ping"; }, peer.get()));
  ASSERT_TRUE(SendAll(peer, "pong"));
  ASSERT_TRUE(log->Await("DataArrival(4)"));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Ipv6Connect,
    testing::Values(Target{nwAFInet6, "::1", "::1", "::1", false},
                    Target{nwAFInet6, "::1", "[::1]", "::1", false},
                    Target{nwAFUnspec, "::1", "::1", "::1", false},
                    // An IPv4 address picks IPv4 whatever the family.
                    Target{nwAFInet6, "127.0.0.1", "127.0.0.1", "127.0.0.1", false},
                    Target{nwAFInet6, "::1", "v6only.nw.test", "::1", true},
                    Target{nwAFUnspec, "::1", "v6only.nw.test", "::1", true},
                    // Both kinds: IPv6 first.
                    Target{nwAFUnspec, "::1", "dual.nw.test", "::1", true}));

// With the default family nothing changes: an IPv6 address is no address
// (it is looked up as a name) and an IPv6-only name has no IPv4 data.
TEST_F(TcpObjectTest, TheDefaultFamilyKnowsNoIPv6) {
  NW_REQUIRE_TEST_NAMESPACE();
  EXPECT_EQ(tcp->AddressFamily(), nwAFInet);
  tcp->RemoteHost("::1");
  EXPECT_EQ(tcp->RemoteHostIP(), "");
  Fd listener = Listen("::1");
  tcp->wsConnect("v6only.nw.test", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(log->Await("Error(11004)")) << testing::PrintToString(log->events);
  EXPECT_EQ(tcp->State(), sckTCPResolveError);
}

TEST_F(TcpObjectTest, AnIPv6RemoteHostIsItsOwnAddressOnceTheFamilyAllowsIt) {
  tcp->AddressFamily(nwAFUnspec);
  tcp->RemoteHost("[2001:db8::5]");
  EXPECT_EQ(tcp->RemoteHostIP(), "2001:db8::5");
  tcp->AddressFamily(77);
  EXPECT_EQ(tcp->AddressFamily(), nwAFUnspec) << "another value is ignored";
}

// A client of either family, connected from the POSIX side.
struct Client {
  const char* from;
  const char* shown;  // hIP and RemoteHostIP
};

class Ipv6Listen : public TcpObjectTest {
 protected:
  // Listens with the family and returns the port.
  uint16_t Bind(int32_t family) {
    tcp->AddressFamily(family);
    std::string port = "0";
    tcp->wsBind(port);
    EXPECT_EQ(tcp->State(), sckTCPListening) << testing::PrintToString(log->events);
    return static_cast<uint16_t>(tcp->LocalPort());
  }

  // Connects a client; the request is adopted by a new object, which is
  // returned connected.
  std::shared_ptr<nwTCP> Take(uint16_t port, const Client& c) {
    std::shared_ptr<nwTCP> adopter = nwTCP::New();
    auto sub = tcp->ConnectionRequest.Connect([&](nw::Boolean& bAllow, int32_t& id, std::string&, int32_t&) {
      bAllow = true;
      adopter->wsAccept(id);
    });
    const std::size_t before = log->requests.size();
    clients.push_back(ConnectTo(port, c.from));
    EXPECT_TRUE(clients.back().valid()) << c.from;
    EXPECT_TRUE(PumpUntil([&] { return log->requests.size() > before; }));
    if (log->requests.size() == before) return nullptr;
    EXPECT_EQ(log->requestPeers.back().first, c.shown);
    EXPECT_EQ(adopter->State(), sckTCPConnected);
    EXPECT_EQ(adopter->RemoteHostIP(), c.shown);
    EXPECT_EQ(adopter->RemoteHost(), c.shown);
    EXPECT_EQ(log->requestPeers.back().second, static_cast<int32_t>(PortOfPeer(clients.back())));
    return adopter;
  }

  static uint16_t PortOfPeer(const Fd& fd) { return PortOf(fd.get()); }

  std::vector<Fd> clients;
};

TEST_F(Ipv6Listen, BothKindsTakesIPv4AndIPv6ClientsAndShowsIPv4Dotted) {
  const uint16_t port = Bind(nwAFUnspec);
  for (const Client& c : {Client{"127.0.0.1", "127.0.0.1"}, Client{"::1", "::1"}}) {
    auto adopted = Take(port, c);
    ASSERT_TRUE(adopted) << c.from;
    adopted->wsSendData(std::string("hi"));
    std::string got;
    EXPECT_TRUE(PumpUntil([&] { return ReadSome(clients.back(), got) && got == "hi"; }, clients.back().get()));
  }
}

TEST_F(Ipv6Listen, IPv6OnlyTakesIPv6ClientsAlone) {
  const uint16_t port = Bind(nwAFInet6);
  ASSERT_TRUE(Take(port, Client{"::1", "::1"}));
  EXPECT_FALSE(ConnectTo(port, "127.0.0.1").valid()) << "an IPv4 client is refused";
}

TEST_F(Ipv6Listen, TheDefaultFamilyListensOnIPv4Alone) {
  const uint16_t port = Bind(nwAFInet);
  ASSERT_TRUE(Take(port, Client{"127.0.0.1", "127.0.0.1"}));
  EXPECT_FALSE(ConnectTo(port, "::1").valid());
}

// An object that listens with IPv6 and then connects to IPv4 makes the
// socket each needs.
TEST_F(Ipv6Listen, ASocketOfTheRightFamilyForEachUse) {
  Bind(nwAFInet6);
  Fd listener = Listen("127.0.0.1");
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(log->Await("Connected")) << testing::PrintToString(log->events);
  EXPECT_EQ(tcp->RemoteHostIP(), "127.0.0.1");
}

}  // namespace

// ------------------------------------------------------- racing connects --

namespace {

using Clock = std::chrono::steady_clock;

class Race : public TcpObjectTest {
 protected:
  void SetUp() override {
    TcpObjectTest::SetUp();
    tcp->AddressFamily(nwAFUnspec);
    tcp->ConnectionTimeOut(5);
  }
  // Pumps until Connected or an Error; the time it took.
  std::chrono::milliseconds ConnectTo(const char* name, uint16_t port) {
    const auto start = Clock::now();
    tcp->wsConnect(name, std::to_string(port));
    PumpUntil([&] { return log->Has("Connected") || !log->errorTexts.empty(); }, std::chrono::seconds(8));
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  const Seq byName{"StateChange(6,0)", "StateChange(4,6)", "StateChange(5,4)",
                   "StateChange(6,5)", "StateChange(7,6)", "Connected"};
};

// The IPv6 address goes nowhere: the IPv4 one is tried 250 ms later and
// wins, long before the time-out.
TEST_F(Race, ALostIPv6AttemptGivesWayToIPv4AfterAQuarterSecond) {
  NW_REQUIRE_TEST_NAMESPACE();
  Fd listener = Listen("127.0.0.1");
  const auto took = ConnectTo("late6.nw.test", PortOf(listener.get()));
  ASSERT_TRUE(log->Has("Connected")) << testing::PrintToString(log->events);
  EXPECT_EQ(log->events, byName);
  EXPECT_GE(took.count(), 200);
  EXPECT_LT(took.count(), 2000);
  EXPECT_EQ(tcp->RemoteHostIP(), "127.0.0.1");
  EXPECT_EQ(tcp->RemoteHost(), "late6.nw.test");
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(peer.valid());
  tcp->wsSendData(std::string("won"));
  std::string got;
  EXPECT_TRUE(PumpUntil([&] { return ReadSome(peer, got) && got == "won"; }, peer.get()));
  // Nothing more is said about the attempt that lost.
  PumpFor(std::chrono::milliseconds(300));
  Seq told = byName;
  told.push_back("SendComplete");
  EXPECT_EQ(log->events, told);
}

// IPv6 first: it connects at once, and the IPv4 address (a black hole) is
// never waited for.
TEST_F(Race, ALiveIPv6AddressWinsAtOnce) {
  NW_REQUIRE_TEST_NAMESPACE();
  Fd listener = Listen("::1");
  ConnectTo("late4.nw.test", PortOf(listener.get()));
  ASSERT_TRUE(log->Has("Connected")) << testing::PrintToString(log->events);
  EXPECT_EQ(log->events, byName);
  EXPECT_EQ(tcp->RemoteHostIP(), "::1");
  ASSERT_TRUE(AcceptFrom(listener).valid());
}

// Every attempt refused: one error, the last attempt's, as for one connect.
TEST_F(Race, WhenEveryAttemptIsRefusedOneErrorIsTold) {
  NW_REQUIRE_TEST_NAMESPACE();
  uint16_t closed;
  {
    Fd gone = Listen("::1");
    closed = PortOf(gone.get());
  }
  ConnectTo("dual.nw.test", closed);
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(4,6)", "StateChange(5,4)", "StateChange(6,5)",
                              "Error(10061)", "StateChange(0,6)"}));
  EXPECT_EQ(tcp->LastErrorCode(), 10061);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
}

// Nothing answers: ConnectionTimeOut covers the whole race.
TEST_F(Race, TheTimeOutCoversEveryAttempt) {
  NW_REQUIRE_TEST_NAMESPACE();
  tcp->ConnectionTimeOut(1);
  const auto took = ConnectTo("lost.nw.test", 80);
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(4,6)", "StateChange(5,4)", "StateChange(6,5)",
                              "StateChange(0,6)", "Error(10060)"}));
  EXPECT_LT(took.count(), 3000);
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(log->Count("Error(10060)"), 1);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
}

// A close while the attempts run ends them; nothing is told afterwards.
TEST_F(Race, ACloseEndsTheRace) {
  NW_REQUIRE_TEST_NAMESPACE();
  Fd listener = Listen("127.0.0.1");
  tcp->wsConnect("late6.nw.test", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(log->Await("StateChange(6,5)"));
  tcp->wsClose();
  EXPECT_EQ(log->events.back(), "StateChange(0,6)");
  const std::size_t told = log->events.size();
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(log->events.size(), told) << testing::PrintToString(log->events);
  SetNonBlocking(listener.get());
  EXPECT_FALSE(Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)).valid()) << "no attempt reached it";
}

}  // namespace
