// nwSOCKS5's UDP association for an nwUDP: datagrams through Dante's relay
// to an echo peer of the test and back, with the real sender, in both
// receive styles; and against a scripted proxy whose relay is a socket of
// the test, the exact wrapping, the datagrams that must be dropped, the end
// of the association with its connection, and handlers that let go of the
// objects in Successful.
#include "norvane5/nwSOCKS5.h"
#include "norvane5/nwUDP.h"
#include "socks/SocksTestSupport.h"
#include "udp/UdpPeer.h"

#include <functional>

using namespace nwtest;

namespace {

// A datagram as the UDP object delivered it, the same in both styles.
struct Delivered {
  std::string data;
  std::string ip;
  int32_t port;
  bool operator==(const Delivered&) const = default;
};

void PrintTo(const Delivered& d, std::ostream* os) { *os << "\"" << Hex(d.data) << "\" from " << d.ip << ":" << d.port; }

std::string StyleTestName(const ::testing::TestParamInfo<Style>& testInfo) { return StyleName(testInfo.param); }

// An nwUDP with an nwSOCKS5 associated to it on an nwTCP, both sockets in
// the receive style of the parameter.
class Association : public ThroughProxyTest<nwSOCKS5> {
 protected:
  void SetUp() override {
    ThroughProxyTest::SetUp();
    udp = nwUDP::New();
    udp->UseBuffer(GetParam() == Style::Buffered);
    subs.push_back(udp->Error.Connect([this](int32_t& code, std::string&) { udpErrors.push_back(code); }));
    subs.push_back(udp->DataArrival.Connect([this](int32_t& total) {
      nw::Variant bytes = std::string();
      if (udp) udp->wsGetData(bytes);
      const std::string& got = std::get<std::string>(bytes);
      EXPECT_EQ(static_cast<std::size_t>(total), got.size());
      received.push_back({got, udp ? udp->RemoteHostIP() : "", -1});
    }));
    subs.push_back(udp->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, std::string& ip,
                                                     int32_t& port) {
      // The shape of a direct datagram: one spare zero behind the data.
      EXPECT_EQ(bytes.size(), static_cast<std::size_t>(amount) + 1);
      EXPECT_EQ(bytes.back(), 0);
      EXPECT_EQ(ip, udp->RemoteHostIP());
      received.push_back({std::string(bytes.begin(), bytes.begin() + amount), ip, port});
    }));
  }

  // The UDP object bound, sending to `target`, and associated.
  void Prepare(const Peer& target) {
    udp->RemoteHost("127.0.0.1");
    udp->RemotePort(target.PortText());
    udp->wsBind();
    ASSERT_NE(udp->SocketHandle(), -1);
    proxy->AssociateUDP(udp);
  }

  // What the buffered style cannot tell: the sender's port.
  Delivered From(const std::string& data, const std::string& ip, int32_t port) const {
    return {data, ip, GetParam() == Style::Buffered ? -1 : port};
  }

  uint16_t UdpPort() const { return static_cast<uint16_t>(std::stoi(udp->LocalPort())); }

  std::shared_ptr<nwUDP> udp;
  std::vector<int32_t> udpErrors;
  std::vector<Delivered> received;
  std::vector<nw::Subscription> subs;
};

// ------------------------------------------------------------- Dante --

using ThroughDante = Association;

TEST_P(ThroughDante, EchoThroughTheRelay) {
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  Peer echo;
  ASSERT_TRUE(echo.valid());
  Prepare(echo);
  ConnectToProxy("NW_TEST_SOCKS");
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  EXPECT_EQ(proxy->SOCKSUsedAddress(), "127.0.0.1");
  EXPECT_NE(proxy->SOCKSUsedPort(), "-1");

  // Several datagrams, each echoed to where it came from: the relay.
  const std::vector<std::string> datagrams = {"one", "two", std::string("th\0ree", 6)};
  for (const std::string& d : datagrams) {
    udp->wsSendData(nw::ByteArray(d.begin(), d.end()));
    std::string got, ip;
    uint16_t from = 0;
    ASSERT_TRUE(echo.Receive(got, &ip, &from));
    EXPECT_EQ(got, d) << "the relay passes the payload on, unwrapped";
    // The proxy sends it on from a socket of its own (Dante: not the relay's).
    EXPECT_NE(from, UdpPort()) << "sent through the proxy, not by the UDP object";
    ASSERT_TRUE(echo.SendTo(d + "!", from, ip.c_str()));
  }
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= datagrams.size(); }));
  PumpFor(20ms);
  std::vector<Delivered> expected;
  for (const std::string& d : datagrams) expected.push_back(From(d + "!", "127.0.0.1", echo.Port()));
  EXPECT_EQ(received, expected);
  EXPECT_EQ(udp->RemoteHost(), "127.0.0.1");

  // The association ends with its connection: the UDP object sends directly.
  tcp->wsClose();
  udp->wsSendData(std::string("direct"));
  std::string got;
  uint16_t from = 0;
  ASSERT_TRUE(echo.Receive(got, nullptr, &from));
  EXPECT_EQ(got, "direct");
  EXPECT_EQ(from, UdpPort());
}

INSTANTIATE_TEST_SUITE_P(Styles, ThroughDante, ::testing::Values(Style::Buffered, Style::Raw), StyleTestName);

// ---------------------------------------------------- scripted proxy --

const std::string kGreeting = B({5, 1, 0});
const std::string kNoAuth = B({5, 0});

// The header of a datagram from 10.9.8.7:4242.
const std::string kFromFar = B({0, 0, 0, 1, 10, 9, 8, 7, 0x10, 0x92});

class ScriptedRelay : public Association {
 protected:
  // The proxy's grant names `relayAddress` (and the relay socket's port).
  void Grant(const char* relayAddress = "127.0.0.1") {
    Prepare(target);
    server = std::make_unique<ScriptedProxy>(*tcp);
    ASSERT_TRUE(server->Connect());
    const uint16_t port = UdpPort();
    const std::string request = B({5, 3, 0, 1, 0, 0, 0, 0, port >> 8, port & 0xFF});
    const PeerAddress a = Address(relayAddress, relay.Port());
    std::string grant = B({5, 0, 0, 1});
    grant.append(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(a.get())->sin_addr), 4);
    grant += B({relay.Port() >> 8, relay.Port() & 0xFF});
    ASSERT_TRUE(server->Play({{kGreeting, {kNoAuth}}, {request, {grant}}}));
    ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  }

  // Pumps until `count` datagrams came, then a little longer for any more.
  void AwaitDelivered(std::size_t count) {
    EXPECT_TRUE(PumpUntil([&] { return received.size() >= count; }));
    PumpFor(20ms);
  }

  Peer target;
  Peer relay;
  std::unique_ptr<ScriptedProxy> server;
};

TEST_P(ScriptedRelay, SendsWrappedToTheRelay) {
  Grant();
  EXPECT_EQ(proxy->SOCKSUsedAddress(), "127.0.0.1");
  EXPECT_EQ(proxy->SOCKSUsedPort(), relay.PortText());
  udp->UseByteCounting(true);
  udp->wsSendData(std::string("ping"));
  std::string got;
  uint16_t from = 0;
  ASSERT_TRUE(relay.Receive(got, nullptr, &from));
  const uint16_t port = target.Port();
  EXPECT_EQ(Hex(got), Hex(B({0, 0, 0, 1, 127, 0, 0, 1, port >> 8, port & 0xFF}) + "ping"));
  EXPECT_EQ(from, UdpPort());
  EXPECT_EQ(udp->BytesSent(), 4) << "the caller's bytes are counted";
  std::string direct;
  EXPECT_FALSE(target.Receive(direct, nullptr, nullptr, 50ms)) << "nothing goes to the target directly";
}

TEST_P(ScriptedRelay, UnspecifiedRelayIsTheProxysAddress) {
  Grant("0.0.0.0");
  udp->wsSendData(std::string("ping"));
  std::string got;
  ASSERT_TRUE(relay.Receive(got));  // the proxy listens on 127.0.0.1
  EXPECT_EQ(got.substr(10), "ping");
}

// Forged datagrams from the relay: only well-formed, unfragmented ones with
// an IPv4 sender come through, unwrapped; a marker closes each run.
struct Forged {
  const char* name;
  std::string datagram;
  bool delivered;
};

TEST_P(ScriptedRelay, DeliversOnlyTheRelaysWellFormedDatagrams) {
  Grant();
  const std::vector<Forged> cases = {
      {"well formed", kFromFar + "hello", true},
      {"empty payload", kFromFar, true},
      {"fragment 1", B({0, 0, 1, 1, 10, 9, 8, 7, 0x10, 0x92}) + "frag", false},
      {"fragment 0x81", B({0, 0, 0x81, 1, 10, 9, 8, 7, 0x10, 0x92}) + "frag", false},
      {"name as sender", B({0, 0, 0, 3, 4}) + "host" + B({0, 53}) + "name", false},
      {"IPv6 sender", B({0, 0, 0, 4}) + std::string(16, '\1') + B({0, 53}) + "six", false},
      {"unknown address type", B({0, 0, 0, 9}) + "what", false},
      {"header cut short", B({0, 0, 0, 1, 10, 9, 8}), false},
      {"three bytes", B({0, 0, 0}), false},
      {"nothing", "", false},
  };
  for (const Forged& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    ASSERT_TRUE(relay.SendTo(c.datagram, UdpPort()));
    ASSERT_TRUE(relay.SendTo(kFromFar + "marker", UdpPort()));
    AwaitDelivered(c.delivered ? 2 : 1);
    std::vector<Delivered> expected;
    if (c.delivered) expected.push_back(From(c.datagram.substr(10), "10.9.8.7", 4242));
    expected.push_back(From("marker", "10.9.8.7", 4242));
    EXPECT_EQ(received, expected);
  }
  // From anyone but the relay: dropped, however well formed.
  received.clear();
  Peer stranger;
  ASSERT_TRUE(stranger.SendTo(kFromFar + "stranger", UdpPort()));
  ASSERT_TRUE(target.SendTo("plain", UdpPort()));
  ASSERT_TRUE(relay.SendTo(kFromFar + "marker", UdpPort()));
  AwaitDelivered(1);
  EXPECT_EQ(received, (std::vector<Delivered>{From("marker", "10.9.8.7", 4242)}));
  EXPECT_EQ(udpErrors, std::vector<int32_t>{}) << "what is dropped is no error";
}

TEST_P(ScriptedRelay, EndsWhenTheProxyCloses) {
  Grant();
  server->peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  udp->wsSendData(std::string("direct"));
  std::string got;
  ASSERT_TRUE(target.Receive(got));
  EXPECT_EQ(got, "direct");
  // The relay's datagrams are plain datagrams again, from the relay.
  ASSERT_TRUE(relay.SendTo(kFromFar + "x", UdpPort()));
  AwaitDelivered(1);
  EXPECT_EQ(received, (std::vector<Delivered>{From(kFromFar + "x", "127.0.0.1", relay.Port())}));
}

TEST_P(ScriptedRelay, EndsWithReleaseUDPAndClosesTheConnection) {
  Grant();
  proxy->ReleaseUDP();
  EXPECT_TRUE(log->Has("Closed"));
  udp->wsSendData(std::string("direct"));
  std::string got;
  ASSERT_TRUE(target.Receive(got));
  EXPECT_EQ(got, "direct");
}

TEST_P(ScriptedRelay, AnUnboundUdpObjectAsksForPortZero) {
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort(target.PortText());
  proxy->AssociateUDP(udp);
  ScriptedProxy scripted(*tcp);
  ASSERT_TRUE(scripted.Connect());
  std::string grant = B({5, 0, 0, 1, 127, 0, 0, 1, relay.Port() >> 8, relay.Port() & 0xFF});
  ASSERT_TRUE(scripted.Play({{kGreeting, {kNoAuth}}, {B({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}), {grant}}}));
  ASSERT_TRUE(Await("Successful")) << testing::PrintToString(log->events);
  // The socket the send makes goes through the relay all the same.
  udp->wsSendData(std::string("late"));
  std::string got;
  ASSERT_TRUE(relay.Receive(got));
  EXPECT_EQ(got.substr(10), "late");
}

TEST_P(ScriptedRelay, AnotherUdpObjectClosesTheConnection) {
  Grant();
  auto other = nwUDP::New();
  proxy->AssociateUDP(other);
  EXPECT_EQ(log->events, (Seq{"Successful", "Closed"}));
  udp->wsSendData(std::string("direct"));
  std::string got;
  ASSERT_TRUE(target.Receive(got));
  EXPECT_EQ(got, "direct");
}

TEST_P(ScriptedRelay, RelayNamedByANameIsABadReply) {
  Prepare(target);
  ScriptedProxy scripted(*tcp);
  ASSERT_TRUE(scripted.Connect());
  const uint16_t port = UdpPort();
  ASSERT_TRUE(scripted.Play({{kGreeting, {kNoAuth}},
                             {B({5, 3, 0, 1, 0, 0, 0, 0, port >> 8, port & 0xFF}),
                              {B({5, 0, 0, 3, 5}) + "relay" + B({4, 0})}}}));
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Closed"); }));
  EXPECT_EQ(log->events, (Seq{Error(11210, "SOCKS5 returned a bad reply packet"), "Closed"}));
  udp->wsSendData(std::string("direct"));
  std::string got;
  ASSERT_TRUE(target.Receive(got));
  EXPECT_EQ(got, "direct");
}

// A Successful handler lets go of objects. Whatever is left stays sound;
// a UDP object that is left sends directly once its association has lost
// its SOCKS5 object or its connection.
class ReleasedInSuccessful : public ScriptedRelay {
 protected:
  void Play(const std::function<void()>& release) {
    const nw::Subscription handler = proxy->Successful.Connect(release);
    Grant();
    PumpFor(20ms);
    if (!udp) return;
    udp->wsSendData(std::string("direct"));
    std::string got;
    ASSERT_TRUE(target.Receive(got));
    EXPECT_EQ(got, "direct");
  }
};

TEST_P(ReleasedInSuccessful, TheSocks5Object) {
  Play([this] { proxy = nullptr; });
}

TEST_P(ReleasedInSuccessful, TheTcpObject) {
  Play([this] { tcp = nullptr; });
}

TEST_P(ReleasedInSuccessful, TheAssociation) {
  Play([this] { proxy->ReleaseUDP(); });
  EXPECT_TRUE(log->Has("Closed"));
}

TEST_P(ReleasedInSuccessful, TheUdpObject) {
  Play([this] { udp = nullptr; });
  // The association outlives its UDP object harmlessly, and ends with the
  // connection.
  tcp->wsClose();
  EXPECT_EQ(log->events, (Seq{"Successful", "Closed"}));
}

TEST_P(ReleasedInSuccessful, Everything) {
  Play([this] {
    udp = nullptr;
    proxy = nullptr;
    tcp = nullptr;
  });
}

INSTANTIATE_TEST_SUITE_P(Styles, ScriptedRelay, ::testing::Values(Style::Buffered, Style::Raw), StyleTestName);
INSTANTIATE_TEST_SUITE_P(Styles, ReleasedInSuccessful, ::testing::Values(Style::Buffered, Style::Raw),
                         StyleTestName);

}  // namespace
