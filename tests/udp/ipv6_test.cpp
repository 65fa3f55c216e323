// AddressFamily on nwUDP: binding for IPv6 alone or both kinds, sending to
// IPv6 addresses and names, and the sender's address of what arrives.
#include "UdpTestSupport.h"

#include "norvane5/nwAddressFamily.h"

using namespace nwtest;

namespace {

struct Sender {
  int32_t family;
  const char* from;   // the POSIX sender's address
  const char* to;     // where it sends
  const char* shown;  // hIP, RemoteHost and RemoteHostIP
};

std::ostream& operator<<(std::ostream& os, const Sender& s) {
  return os << "family " << s.family << " from " << s.from;
}

class Ipv6Receive : public UdpTest, public ::testing::WithParamInterface<Sender> {};

// A datagram comes in with its sender, and the answer to RemoteHost (the
// sender, as the receive left it) goes back to it.
TEST_P(Ipv6Receive, TellsTheSenderAndAnswersIt) {
  const Sender& s = GetParam();
  udp->AddressFamily(s.family);
  udp->UseBuffer(false);
  Bind();
  Peer peer(s.from);
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(peer.SendTo("hello", BoundPort(), s.to));
  ASSERT_TRUE(log->Await("RawDataStream(5)")) << testing::PrintToString(log->events);
  const RawDatagram& d = log->raw.front();
  EXPECT_EQ(Text(d.bytes, d.amount), "hello");
  EXPECT_EQ(d.ip, s.shown);
  EXPECT_EQ(d.port, peer.Port());
  EXPECT_EQ(udp->RemoteHost(), s.shown);
  EXPECT_EQ(udp->RemoteHostIP(), s.shown);

  udp->RemotePort(peer.PortText());
  udp->wsSendData(std::string("back"));
  std::string got;
  std::string fromIp;
  uint16_t fromPort = 0;
  ASSERT_TRUE(peer.Receive(got, &fromIp, &fromPort)) << testing::PrintToString(log->events);
  EXPECT_EQ(got, "back");
  EXPECT_EQ(fromPort, BoundPort());
}

INSTANTIATE_TEST_SUITE_P(Senders, Ipv6Receive,
                         testing::Values(Sender{nwAFInet6, "::1", "::1", "::1"},
                                         Sender{nwAFUnspec, "::1", "::1", "::1"},
                                         // A dual-stack socket shows an IPv4 sender dotted.
                                         Sender{nwAFUnspec, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
                                         Sender{nwAFInet, "127.0.0.1", "127.0.0.1", "127.0.0.1"}));

TEST_F(UdpTest, AnIPv6OnlySocketHearsNoIPv4Sender) {
  udp->AddressFamily(nwAFInet6);
  udp->UseBuffer(false);
  Bind();
  Peer v4("127.0.0.1");
  Peer v6("::1");
  // The IPv4 datagram has nowhere to go; the IPv6 one behind it arrives.
  v4.SendTo("four", BoundPort(), "127.0.0.1");
  ASSERT_TRUE(v6.SendTo("six", BoundPort(), "::1"));
  ASSERT_TRUE(log->Await("RawDataStream(3)"));
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(log->Count("RawDataStream(4)"), 0);
}

struct Destination {
  int32_t family;
  const char* host;
  bool byName;
};

std::ostream& operator<<(std::ostream& os, const Destination& d) {
  return os << "family " << d.family << " '" << d.host << "'";
}

class Ipv6Send : public UdpTest, public ::testing::WithParamInterface<Destination> {};

// An object that never bound sends from a socket of the target's family.
TEST_P(Ipv6Send, ReachesAnIPv6Peer) {
  const Destination& d = GetParam();
  if (d.byName && !InTestNamespace()) GTEST_SKIP() << "needs the test namespace's names";
  Peer peer("::1");
  ASSERT_TRUE(peer.valid());
  udp->AddressFamily(d.family);
  udp->RemoteHost(d.host);
  udp->RemotePort(peer.PortText());
  udp->wsSendData(std::string("datagram"));
  std::string got;
  std::string fromIp;
  ASSERT_TRUE(peer.Receive(got, &fromIp)) << testing::PrintToString(log->events);
  EXPECT_EQ(got, "datagram");
  EXPECT_EQ(fromIp, "::1");
  EXPECT_EQ(udp->RemoteHostIP(), "::1");
  EXPECT_TRUE(udp->HostResolved());
}

INSTANTIATE_TEST_SUITE_P(Destinations, Ipv6Send,
                         testing::Values(Destination{nwAFInet6, "::1", false}, Destination{nwAFInet6, "[::1]", false},
                                         Destination{nwAFUnspec, "::1", false},
                                         Destination{nwAFInet6, "v6only.nw.test", true},
                                         Destination{nwAFUnspec, "dual.nw.test", true}));

// A dual-stack socket sends to an IPv4 target as well.
TEST_F(UdpTest, ABothKindsSocketSendsToIPv4) {
  udp->AddressFamily(nwAFUnspec);
  Bind();
  Peer peer("127.0.0.1");
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort(peer.PortText());
  udp->wsSendData(std::string("four"));
  std::string got;
  ASSERT_TRUE(peer.Receive(got)) << testing::PrintToString(log->events);
  EXPECT_EQ(got, "four");
}

// With the default family an IPv6 address is a name like any other text,
// and the look-up for IPv4 finds nothing for it.
TEST_F(UdpTest, TheDefaultFamilyTakesNoIPv6Address) {
  EXPECT_EQ(udp->AddressFamily(), nwAFInet);
  udp->RemoteHost("::1");
  EXPECT_FALSE(udp->HostResolved());
  EXPECT_EQ(udp->RemoteHostIP(), "");
}

// The options object works on an IPv6 socket as on an IPv4 one.
TEST_F(UdpTest, StoredOptionsReachABothKindsSocket) {
  auto options = udp->SocketOptions();
  options->SendBufferSize(30000);
  options->ReceiveTimeout(2000);
  udp->AddressFamily(nwAFUnspec);
  Bind();
  const int fd = udp->SocketHandle();
  int value = 0;
  socklen_t length = sizeof value;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length), 0);
  EXPECT_EQ(value, AF_INET6);
  // SendBufferSize drives the receive buffer (crossed, as always); Linux
  // doubles what it is given.
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length), 0);
  EXPECT_EQ(value, 60000);
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &value, &length), 0);
  EXPECT_EQ(value, 0) << "both kinds";
  EXPECT_EQ(options->ReceiveTimeout(), 2000);
}

}  // namespace
