// IPv6 through the emulated socket calls: the address texts, the 28-byte
// address record, IPv6-only sockets and dual-stack ones, the hop limit.

#include "SocketFixture.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace nwtest;

// The families are written as Winsock's numbers: 23 is IPv6 and 2 is IPv4. The 17 is neither and
// brings out the error result.
struct TextCase {
  int af;
  const char* text;
  // 1 when the text was read, 0 when it is no address of that family, -1 when the family is not
  // supported.
  int parsed;             // inet_pton's result
  const char* formatted;  // inet_ntop of what it parsed
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.af << " '" << c.text << "'"; }

class AddressTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(AddressTextTest, ParsesAndFormatsTheCompressedForm) {
  const TextCase& c = GetParam();
  // Room for an IPv6 address; an IPv4 one fills just the first four bytes.
  uint8_t bytes[16] = {};
  ASSERT_EQ(win::inet_pton(c.af, c.text, bytes), c.parsed);
  // Nothing was parsed, so there is nothing to format and the row's last field goes unused.
  if (c.parsed != 1) return;
  char out[win::WS_INET6_ADDRSTRLEN];
  // On success the result is the caller's own buffer, so the pointers themselves are compared.
  ASSERT_EQ(win::inet_ntop(c.af, bytes, out, sizeof out), out);
  EXPECT_STREQ(out, c.formatted);
}

// In the long text the leading zeros go and the five zero groups shrink to "::". The tests are
// named by index because an address contains characters that a test name may not have.
INSTANTIATE_TEST_SUITE_P(Texts, AddressTextTest,
                         ::testing::Values(TextCase{23, "::1", 1, "::1"},
                                           TextCase{23, "2001:0db8:0000:0000:0000:0000:0000:0005", 1, "2001:db8::5"},
                                           TextCase{23, "::ffff:127.0.0.1", 1, "::ffff:127.0.0.1"},
                                           TextCase{23, "[::1]", 0, ""}, TextCase{23, "1.2.3.4", 0, ""},
                                           TextCase{2, "10.1.2.3", 1, "10.1.2.3"}, TextCase{2, "::1", 0, ""},
                                           TextCase{17, "::1", -1, ""}),
                         [](const auto& testInfo) { return std::to_string(testInfo.index); });

TEST(AddressTextTest, AFormattedTextThatDoesNotFitIsAFault) {
  // The remaining twelve bytes are zero, so the text would be "2001:db8::", ten characters and a
  // terminator, against a buffer of four.
  const uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
  char out[4];
  EXPECT_EQ(win::inet_ntop(23, bytes, out, sizeof out), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

// The last byte alone makes ::1. With port 0, bind picks a free port, which getsockname then
// tells.
win::SOCKADDR_IN6 Loopback6(uint16_t port = 0) {
  win::SOCKADDR_IN6 a{};
  a.sin6_family = win::WS_AF_INET6;
  a.sin6_port = win::htons(port);
  a.sin6_addr.Byte[15] = 1;
  return a;
}

const win::SOCKADDR* Raw6(const win::SOCKADDR_IN6& a) { return reinterpret_cast<const win::SOCKADDR*>(&a); }

Socket Tcp6() { return Socket(win::socket(win::WS_AF_INET6, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP)); }

int OptionOf(win::SOCKET s, int level, int name) {
  // Starts at -1 so that a call which writes nothing cannot pass for an option value of 0 or 1.
  int32_t value = -1;
  int length = sizeof value;
  EXPECT_EQ(win::getsockopt(s, level, name, reinterpret_cast<char*>(&value), &length), 0);
  return value;
}

// A listener on [::] (both kinds when v6only is 0) and its port.
Socket Listener6(int v6only, uint16_t* port) {
  // The order matters: the choice between one and both address kinds has to be made before bind
  // claims the port, and the port can be asked for only after bind has picked it.
  Socket s = Tcp6();
  const int32_t value = v6only;
  EXPECT_EQ(win::setsockopt(s.get(), win::WS_IPPROTO_IPV6, win::WS_IPV6_V6ONLY, reinterpret_cast<const char*>(&value),
                            sizeof value),
            0);
  // All zeros is the address [::], and the zero port asks for a free one, so tests running side by
  // side do not collide.
  win::SOCKADDR_IN6 any{};
  any.sin6_family = win::WS_AF_INET6;
  EXPECT_EQ(win::bind(s.get(), Raw6(any), sizeof any), 0);
  EXPECT_EQ(win::listen(s.get(), 4), 0);
  win::SOCKADDR_IN6 local{};
  int length = sizeof local;
  EXPECT_EQ(win::getsockname(s.get(), reinterpret_cast<win::SOCKADDR*>(&local), &length), 0);
  EXPECT_EQ(length, 28);
  *port = win::ntohs(local.sin6_port);
  return s;
}

class Ipv6SocketTest : public WinsockTest {};

TEST_F(Ipv6SocketTest, ANewSocketIsIPv6OnlyAsInWinsock) {
  Socket s = Tcp6();
  ASSERT_TRUE(s.valid());
  // Linux normally starts a socket with this option at 0, so a socket left as the kernel makes it
  // would fail here.
  EXPECT_EQ(OptionOf(s.get(), win::WS_IPPROTO_IPV6, win::WS_IPV6_V6ONLY), 1);
}

TEST_F(Ipv6SocketTest, ConnectsAndAcceptsWithTheTwentyEightByteRecord) {
  uint16_t port = 0;
  Socket listener = Listener6(1, &port);
  Socket client = Tcp6();
  const win::SOCKADDR_IN6 target = Loopback6(port);
  // Succeeds before accept is called, because the kernel completes the connection for a listening
  // socket. That lets one thread play both sides.
  ASSERT_EQ(win::connect(client.get(), Raw6(target), sizeof target), 0);

  // A record too short for the peer is refused before the connection is taken.
  win::SOCKADDR_IN shortRecord{};
  // 16 bytes, where an IPv6 peer needs 28.
  int shortLength = sizeof shortRecord;
  EXPECT_EQ(win::accept(listener.get(), reinterpret_cast<win::SOCKADDR*>(&shortRecord), &shortLength),
            win::INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);

  win::SOCKADDR_IN6 peer{};
  int length = sizeof peer;
  // The client connected only once, so this accept can succeed only if the refused one left the
  // connection waiting.
  Socket server(win::accept(listener.get(), reinterpret_cast<win::SOCKADDR*>(&peer), &length));
  ASSERT_TRUE(server.valid());
  EXPECT_EQ(length, 28);
  EXPECT_EQ(peer.sin6_family, win::WS_AF_INET6);
  EXPECT_EQ(std::memcmp(peer.sin6_addr.Byte, target.sin6_addr.Byte, 16), 0);
  ASSERT_TRUE(SendAll(client.get(), "six"));
  // Three bytes arrive without a terminator; the zeros already in the buffer end the string for
  // the comparison.
  char buf[8] = {};
  EXPECT_EQ(win::recv(server.get(), buf, sizeof buf, 0), 3);
  EXPECT_STREQ(buf, "six");
}

TEST_F(Ipv6SocketTest, ADualStackListenerTakesAnIPv4ClientAsAMappedAddress) {
  uint16_t port = 0;
  Socket listener = Listener6(0, &port);
  Socket client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(client.get(), port), 0);
  win::SOCKADDR_IN6 peer{};
  int length = sizeof peer;
  Socket server(win::accept(listener.get(), reinterpret_cast<win::SOCKADDR*>(&peer), &length));
  ASSERT_TRUE(server.valid());
  // The IPv4 address sits in the last four bytes behind FF FF, which is ::ffff:127.0.0.1.
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(peer.sin6_addr.Byte, mapped, 16), 0);
}

TEST_F(Ipv6SocketTest, AnIPv6OnlyListenerRefusesIPv4) {
  uint16_t port = 0;
  Socket listener = Listener6(1, &port);
  Socket client = Socket::Tcp();
  // The port is in use for IPv6 alone, so the IPv4 attempt finds no listener there.
  EXPECT_NE(ConnectLoopback(client.get(), port), 0);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAECONNREFUSED);
}

TEST_F(Ipv6SocketTest, DatagramsCarryTheirIPv6Sender) {
  Socket receiver(win::socket(win::WS_AF_INET6, win::WS_SOCK_DGRAM, win::WS_IPPROTO_UDP));
  Socket sender(win::socket(win::WS_AF_INET6, win::WS_SOCK_DGRAM, win::WS_IPPROTO_UDP));
  win::SOCKADDR_IN6 at = Loopback6();
  ASSERT_EQ(win::bind(receiver.get(), Raw6(at), sizeof at), 0);
  // Both sockets bind with port 0 in the record, so each gets a port of its own.
  ASSERT_EQ(win::bind(sender.get(), Raw6(at), sizeof at), 0);
  int length = sizeof at;
  // Overwrites the record with the receiver's real port, which turns it into the target for
  // sendto.
  ASSERT_EQ(win::getsockname(receiver.get(), reinterpret_cast<win::SOCKADDR*>(&at), &length), 0);
  ASSERT_EQ(win::sendto(sender.get(), "dg", 2, 0, Raw6(at), sizeof at), 2);

  // A 16-byte record cannot hold the sender: refused, the datagram kept.
  char buf[8] = {};
  win::SOCKADDR_IN shortRecord{};
  int shortLength = sizeof shortRecord;
  EXPECT_EQ(win::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<win::SOCKADDR*>(&shortRecord),
                          &shortLength),
            win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);

  win::SOCKADDR_IN6 from{};
  int fromLength = sizeof from;
  // Only one datagram was sent, so these two bytes are the ones the refused call left in the
  // queue.
  EXPECT_EQ(win::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<win::SOCKADDR*>(&from), &fromLength), 2);
  EXPECT_EQ(fromLength, 28);
  EXPECT_EQ(from.sin6_family, win::WS_AF_INET6);
  win::SOCKADDR_IN6 senderAddress{};
  // The length goes in as the room available and comes out as the size written, so it is set anew
  // before the next call.
  length = sizeof senderAddress;
  ASSERT_EQ(win::getsockname(sender.get(), reinterpret_cast<win::SOCKADDR*>(&senderAddress), &length), 0);
  // Both ports are in network order and can be compared as they are.
  EXPECT_EQ(from.sin6_port, senderAddress.sin6_port);
}

// The time to live asked for at the IPv4 level is an IPv6 socket's hop limit.
TEST_F(Ipv6SocketTest, TheTimeToLiveIsTheHopLimit) {
  Socket s(win::socket(win::WS_AF_INET6, win::WS_SOCK_DGRAM, win::WS_IPPROTO_UDP));
  const int32_t hops = 7;
  ASSERT_EQ(win::setsockopt(s.get(), win::WS_IPPROTO_IP, win::WS_IP_TTL, reinterpret_cast<const char*>(&hops),
                            sizeof hops),
            0);
  // The value set at the IPv4 level must read back the same through both levels, since there is
  // one limit behind them.
  EXPECT_EQ(OptionOf(s.get(), win::WS_IPPROTO_IPV6, win::WS_IPV6_UNICAST_HOPS), 7);
  EXPECT_EQ(OptionOf(s.get(), win::WS_IPPROTO_IP, win::WS_IP_TTL), 7);
  // An IPv4 socket keeps its own TTL.
  Socket v4 = Socket::Udp();
  ASSERT_EQ(win::setsockopt(v4.get(), win::WS_IPPROTO_IP, win::WS_IP_TTL, reinterpret_cast<const char*>(&hops),
                            sizeof hops),
            0);
  EXPECT_EQ(OptionOf(v4.get(), win::WS_IPPROTO_IP, win::WS_IP_TTL), 7);
}

}  // namespace
