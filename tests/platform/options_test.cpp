// setsockopt and getsockopt through the option table: Winsock levels and
// numbers, 4-byte values, linger records and millisecond time-outs.

#include "SocketFixture.h"
#include "platform/win.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <string>

namespace {

using namespace nwtest;

// Hands over the value as a 4-byte record and returns the call's own result, so WSAGetLastError
// still belongs to this call when the caller reads it.
int Set(win::SOCKET s, int level, int name, int32_t value) {
  return win::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// The value read back, or the Winsock error of the read as a negative number.
int32_t Get(win::SOCKET s, int level, int name) {
  // A pattern no test expects, so a call that reports success without filling all four bytes shows
  // up: writing only a low byte of 1 would leave 0x5A5A5A01 on a little-endian host.
  int32_t value = 0x5A5A5A5A;
  int len = 8;  // more room than needed: the call says how much it used
  // The values expected in these tests are zero or positive, so a negative result can only be an
  // error, for example -10042 for WSAENOPROTOOPT.
  if (win::getsockopt(s, level, name, reinterpret_cast<char*>(&value), &len) != 0) return -win::WSAGetLastError();
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and this
  // function has to return one.
  EXPECT_EQ(len, 4);
  return value;
}

class OptionsTest : public WinsockTest {};

// The what field becomes the test's name suffix through the lambda at the end of the list, so it
// must be unique and hold only letters, digits and underscores.
struct RoundTrip {
  const char* what;
  bool udp;
  int level;
  int name;
  int32_t value;
  int32_t other;  // a second value Linux takes, set after the first
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.what; }

// Takes the parameter through WithParamInterface because OptionsTest already brings in the gtest
// base class; TestWithParam would bring in a second one.
class OptionRoundTripTest : public OptionsTest, public ::testing::WithParamInterface<RoundTrip> {};

// Two different values are set and read in turn, so an option that happens to start at the first
// value, or a read that returns a constant, cannot pass.
TEST_P(OptionRoundTripTest, ReadsBackWhatWasSet) {
  const RoundTrip& c = GetParam();
  Socket s = c.udp ? Socket::Udp() : Socket::Tcp();
  ASSERT_EQ(Set(s.get(), c.level, c.name, c.value), 0) << win::WSAGetLastError();
  EXPECT_EQ(Get(s.get(), c.level, c.name), c.value);
  ASSERT_EQ(Set(s.get(), c.level, c.name, c.other), 0) << win::WSAGetLastError();
  EXPECT_EQ(Get(s.get(), c.level, c.name), c.other);
}

// Level 0xFFFF is Winsock's SOL_SOCKET and level 0 is IP. The udp flag picks the socket type,
// since broadcast and multicast options belong to datagram sockets. The time-outs are in
// milliseconds: 1500 ms is 150 ticks at 100 Hz and 375 at 250 Hz, so nothing is lost to rounding.
// A time-out of 0 means none.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionRoundTripTest,
    ::testing::Values(RoundTrip{"reuse_address", false, 0xFFFF, win::WS_SO_REUSEADDR, 1, 0},
                      RoundTrip{"keep_alive", false, 0xFFFF, win::WS_SO_KEEPALIVE, 1, 0},
                      RoundTrip{"dont_route", false, 0xFFFF, win::WS_SO_DONTROUTE, 1, 0},
                      RoundTrip{"dont_route_udp", true, 0xFFFF, win::WS_SO_DONTROUTE, 1, 0},
                      RoundTrip{"broadcast", true, 0xFFFF, win::WS_SO_BROADCAST, 1, 0},
                      RoundTrip{"oob_inline", false, 0xFFFF, win::WS_SO_OOBINLINE, 1, 0},
                      RoundTrip{"tcp_no_delay", false, win::WS_IPPROTO_TCP, win::WS_TCP_NODELAY, 1, 0},
                      RoundTrip{"ip_ttl", false, 0, win::WS_IP_TTL, 33, 64},
                      RoundTrip{"multicast_ttl", true, 0, win::WS_IP_MULTICAST_TTL, 5, 1},
                      RoundTrip{"receive_low_water", false, 0xFFFF, win::WS_SO_RCVLOWAT, 10, 1},
                      // Multiples of 20 ms are whole clock ticks at every usual HZ.
                      RoundTrip{"send_timeout", false, 0xFFFF, win::WS_SO_SNDTIMEO, 1500, 0},
                      RoundTrip{"receive_timeout", true, 0xFFFF, win::WS_SO_RCVTIMEO, 100, 40}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

// Asks Linux directly for the size and compares with that, not with a fixed 2 * 9898 = 19796,
// because kernel limits can change what is granted.
TEST_F(OptionsTest, BufferSizesAreWhatLinuxReports) {
  for (const int name : {win::WS_SO_SNDBUF, win::WS_SO_RCVBUF}) {
    Socket s = Socket::Tcp();
    ASSERT_EQ(Set(s.get(), 0xFFFF, name, 9898), 0);
    int linuxValue = 0;
    socklen_t len = sizeof linuxValue;
    ASSERT_EQ(::getsockopt(s.get(), SOL_SOCKET, name == win::WS_SO_SNDBUF ? SO_SNDBUF : SO_RCVBUF, &linuxValue, &len),
              0);
    EXPECT_EQ(Get(s.get(), 0xFFFF, name), linuxValue);
    EXPECT_GE(linuxValue, 9898) << "Linux doubles the size it is given";
  }
}

// Sets through Winsock and reads with the system call, so a missing conversion cannot cancel
// itself out: 2500 ms must arrive as 2 s and 500000 us.
TEST_F(OptionsTest, TimeoutsAreMillisecondsOnTheWinsockSide) {
  Socket s = Socket::Tcp();
  ASSERT_EQ(Set(s.get(), 0xFFFF, win::WS_SO_RCVTIMEO, 2500), 0);
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(::getsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
  EXPECT_EQ(Set(s.get(), 0xFFFF, win::WS_SO_SNDTIMEO, -1), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
}

// The Winsock record is two 16-bit fields, 4 bytes in all, while Linux uses two ints, so the
// fields must be converted one by one. The values are read from both sides to catch a swapped
// pair.
TEST_F(OptionsTest, LingerIsTwoSixteenBitFields) {
  Socket s = Socket::Tcp();
  const win::LINGER on{1, 7};
  ASSERT_EQ(win::setsockopt(s.get(), 0xFFFF, win::WS_SO_LINGER, reinterpret_cast<const char*>(&on), sizeof on), 0);
  linger l{};
  socklen_t len = sizeof l;
  ASSERT_EQ(::getsockopt(s.get(), SOL_SOCKET, SO_LINGER, &l, &len), 0);
  // On the Linux side only zero or non-zero matters for the switch; the Winsock read below is held
  // to exactly 1.
  EXPECT_NE(l.l_onoff, 0);
  EXPECT_EQ(l.l_linger, 7);
  win::LINGER back{};
  int backLen = sizeof back;
  ASSERT_EQ(win::getsockopt(s.get(), 0xFFFF, win::WS_SO_LINGER, reinterpret_cast<char*>(&back), &backLen), 0);
  EXPECT_EQ(backLen, 4);
  EXPECT_EQ(back.l_onoff, 1);
  EXPECT_EQ(back.l_linger, 7);
  const win::LINGER off{0, 0};
  ASSERT_EQ(win::setsockopt(s.get(), 0xFFFF, win::WS_SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off), 0);
  ASSERT_EQ(win::getsockopt(s.get(), 0xFFFF, win::WS_SO_LINGER, reinterpret_cast<char*>(&back), &backLen), 0);
  // Only the switch is checked, as the time has no meaning once lingering is off.
  EXPECT_EQ(back.l_onoff, 0);
}

// The value read back is 1 and not the -1 that was set, so a flag does not keep the number it was
// given.
TEST_F(OptionsTest, AnyNonZeroValueSwitchesABooleanOn) {
  Socket s = Socket::Tcp();
  ASSERT_EQ(Set(s.get(), 0xFFFF, win::WS_SO_KEEPALIVE, -1), 0);
  EXPECT_EQ(Get(s.get(), 0xFFFF, win::WS_SO_KEEPALIVE), 1);
}

TEST_F(OptionsTest, ReadOnlyFactsOfTheSocket) {
  Socket listener = Listener();
  Socket tcp = Socket::Tcp();
  Socket udp = Socket::Udp();
  // 1 is SOCK_STREAM and 2 is SOCK_DGRAM.
  EXPECT_EQ(Get(tcp.get(), 0xFFFF, win::WS_SO_TYPE), 1);
  EXPECT_EQ(Get(udp.get(), 0xFFFF, win::WS_SO_TYPE), 2);
  EXPECT_EQ(Get(listener.get(), 0xFFFF, win::WS_SO_ACCEPTCONN), 1);
  EXPECT_EQ(Get(tcp.get(), 0xFFFF, win::WS_SO_ACCEPTCONN), 0);
  // TCP-level option 2 tells whether the socket listens.
  EXPECT_EQ(Get(listener.get(), win::WS_IPPROTO_TCP, 2), 1);
  EXPECT_EQ(Get(tcp.get(), win::WS_IPPROTO_TCP, 2), 0);
  // A read-only option is refused on setting with the same error as an unknown one, even though
  // reading it works.
  EXPECT_EQ(Set(listener.get(), 0xFFFF, win::WS_SO_ACCEPTCONN, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOPROTOOPT);
}

TEST_F(OptionsTest, PendingErrorReadsAsAWinsockNumberOnce) {
  uint16_t port = 0;
  Socket refusing = RefusingPort(&port);
  Socket s = Socket::Tcp();
  uint32_t on = 1;
  // Non-blocking, so that connect can return before the refusal and leave it pending on the
  // socket; a blocking connect would report it directly.
  ASSERT_EQ(win::ioctlsocket(s.get(), win::WS_FIONBIO, &on), 0);
  const int result = ConnectLoopback(s.get(), port);
  ASSERT_EQ(result, win::SOCKET_ERROR);
  if (win::WSAGetLastError() == win::WSAECONNREFUSED) GTEST_SKIP() << "refused at once; nothing left pending";
  ASSERT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
  // The refusal arrives by itself on loopback; wait for it on the socket.
  int32_t error = 0;
  // Waits at most 1000 rounds of 10 ms, about 10 s. Reading the error clears it, so the loop keeps
  // the first non-zero value and stops there. A failed read is negative, which also ends the loop
  // and then fails the comparison.
  for (int i = 0; i < 1000 && error == 0; ++i) {
    pollfd p{s.get(), POLLOUT, 0};
    ::poll(&p, 1, 10);
    error = Get(s.get(), 0xFFFF, win::WS_SO_ERROR);
  }
  EXPECT_EQ(error, win::WSAECONNREFUSED);
  EXPECT_EQ(Get(s.get(), 0xFFFF, win::WS_SO_ERROR), 0);
}

// Either outcome passes, so the test runs with or without the privilege, but a refusal must be
// reported as WSAEACCES.
TEST_F(OptionsTest, DebugNeedsThePrivilegeLinuxAsksFor) {
  Socket s = Socket::Tcp();
  if (Set(s.get(), 0xFFFF, win::WS_SO_DEBUG, 1) == 0) {
    EXPECT_EQ(Get(s.get(), 0xFFFF, win::WS_SO_DEBUG), 1);
  } else {
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEACCES);
  }
}

struct BadOption {
  const char* what;
  int level;
  int name;
};

// Setting and reading are both tried for each row, since an option could be refused in one
// direction only. The row's text is added to each failure because all rows share the same lines.
TEST_F(OptionsTest, OptionsWithoutALinuxCounterpartAreRefused) {
  Socket s = Socket::Tcp();
  const BadOption cases[] = {
      {"use loopback", 0xFFFF, win::WS_SO_USELOOPBACK},
      {"unknown socket option", 0xFFFF, 0x9999},
      {"unknown tcp option", win::WS_IPPROTO_TCP, 99},
      {"unknown level", 41, 1},
  };
  for (const BadOption& c : cases) {
    EXPECT_EQ(Set(s.get(), c.level, c.name, 1), win::SOCKET_ERROR) << c.what;
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENOPROTOOPT) << c.what;
    EXPECT_EQ(Get(s.get(), c.level, c.name), -win::WSAENOPROTOOPT) << c.what;
  }
}

TEST_F(OptionsTest, ValueRecordsAreChecked) {
  Socket s = Socket::Tcp();
  int32_t value = 1;
  auto* raw = reinterpret_cast<char*>(&value);
  // One byte short of the 4 that an option value takes; used for the short read below.
  int len = 3;
  EXPECT_EQ(win::setsockopt(s.get(), 0xFFFF, win::WS_SO_KEEPALIVE, raw, 3), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  EXPECT_EQ(win::setsockopt(s.get(), 0xFFFF, win::WS_SO_KEEPALIVE, nullptr, 4), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  EXPECT_EQ(win::getsockopt(s.get(), 0xFFFF, win::WS_SO_KEEPALIVE, raw, &len), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  EXPECT_EQ(win::getsockopt(s.get(), 0xFFFF, win::WS_SO_KEEPALIVE, raw, nullptr), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  EXPECT_EQ(value, 1);  // a refused read writes nothing
  // Relies on 9999 not being an open socket in the test process. Get returns the error before its
  // length check.
  EXPECT_EQ(Get(9999, 0xFFFF, win::WS_SO_KEEPALIVE), -win::WSAENOTSOCK);
}

}  // namespace
