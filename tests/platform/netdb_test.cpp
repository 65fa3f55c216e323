// The database calls and conversions: inet_addr's dotted forms, inet_ntoa,
// byte order, services, the host name, and blocking host lookups (the last
// against the test namespace's DNS server and hosts file).

#include "SocketFixture.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace nwtest;

// Copies the bytes in memory order, so a sits at the lowest address and the result is in network
// order whatever the host's byte order. On a little-endian host Net(127, 0, 0, 1) is the integer
// 0x0100007F, which is why expected values go through here and not through written-out hex.
uint32_t Net(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

struct DottedCase {
  const char* text;
  uint32_t address;  // network byte order
};

// gtest picks this up by argument type when it prints a parameter. The quotes make empty text and
// leading or trailing blanks visible in a failure. The text is streamed as it is, so a row must
// not hold a null pointer; that case has its own test below.
void PrintTo(const DottedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class InetAddrTest : public ::testing::TestWithParam<DottedCase> {};

TEST_P(InetAddrTest, ReadsTheDottedForms) { EXPECT_EQ(win::inet_addr(GetParam().text), GetParam().address); }

const uint32_t kNone = win::WS_INADDR_NONE;

// In the short forms 515 is 2 * 256 + 3 and gives the bytes 2 and 3, and 16909060 is 0x01020304.
// The limits follow the room left for the last part: 256 is one too many for one byte, 65536 for
// two and 4294967296 for four. A leading 0 means octal, so 0177 is 127 and 08 has a digit that
// octal lacks.
INSTANTIATE_TEST_SUITE_P(
    Texts, InetAddrTest,
    ::testing::Values(DottedCase{"127.0.0.1", Net(127, 0, 0, 1)}, DottedCase{"10.1.2.3", Net(10, 1, 2, 3)},
                      DottedCase{"0.0.0.0", 0}, DottedCase{"255.255.255.254", Net(255, 255, 255, 254)},
                      // The all-ones address reads as the failure value.
                      DottedCase{"255.255.255.255", kNone},
                      // Shorter forms: the last part fills the remaining bytes.
                      DottedCase{"127.1", Net(127, 0, 0, 1)}, DottedCase{"10.1.515", Net(10, 1, 2, 3)},
                      DottedCase{"16909060", Net(1, 2, 3, 4)},
                      // Hex and octal parts.
                      DottedCase{"0x7f.0.0.1", Net(127, 0, 0, 1)}, DottedCase{"0177.0.0.01", Net(127, 0, 0, 1)},
                      DottedCase{"0X0A.0xff.0.0", Net(10, 255, 0, 0)},
                      // Bad text.
                      DottedCase{"", kNone}, DottedCase{"256.0.0.1", kNone}, DottedCase{"1.2.3.4.5", kNone},
                      DottedCase{"1..2.3", kNone}, DottedCase{"1.2.3.", kNone}, DottedCase{".1.2.3", kNone},
                      DottedCase{"1.2.3.256", kNone}, DottedCase{"1.2.65536", kNone}, DottedCase{"08.1.1.1", kNone},
                      DottedCase{"0x", kNone}, DottedCase{"0xg.1.1.1", kNone}, DottedCase{"4294967296", kNone},
                      DottedCase{"-1.2.3.4", kNone}, DottedCase{" 1.2.3.4", kNone}, DottedCase{"1.2.3.4 ", kNone},
                      DottedCase{"host.name", kNone}));

TEST(InetAddrTest, NullIsBadText) { EXPECT_EQ(win::inet_addr(nullptr), kNone); }

// Each result is compared before the next call, so the test does not rely on a returned string
// outliving a later conversion.
TEST(InetNtoaTest, WritesBytesInStoredOrder) {
  EXPECT_STREQ(win::inet_ntoa(win::IN_ADDR{Net(127, 0, 1, 10)}), "127.0.1.10");
  EXPECT_STREQ(win::inet_ntoa(win::IN_ADDR{Net(255, 255, 255, 255)}), "255.255.255.255");
  EXPECT_STREQ(win::inet_ntoa(win::IN_ADDR{0}), "0.0.0.0");
}

TEST(ByteOrderTest, NetworkOrderIsBigEndian) {
  const uint16_t port = win::htons(0x1234);
  // Looks at the first byte in memory, not at the number, so the check means the same on hosts of
  // either byte order.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&port)[0], 0x12);
  EXPECT_EQ(win::ntohs(port), 0x1234);
  const uint32_t value = win::htonl(0x01020304);
  EXPECT_EQ(value, Net(1, 2, 3, 4));
  EXPECT_EQ(win::ntohl(value), 0x01020304u);
}

// -------------------------------------------------------------- services --

class DatabaseTest : public WinsockTest {};

// From the test namespace's own services file (tests/netns/services).
TEST_F(DatabaseTest, ServicesAreFoundWithTheProtocolInAnyCase) {
  // The rows and the alias list below describe the test namespace's services file; another
  // system's file may list different aliases.
  NW_REQUIRE_TEST_NAMESPACE();
  // The first two fields go into the call and the rest must come out. "www" is an alias, so the
  // official name "http" comes back, and a null protocol accepts whichever entry matches the name,
  // here the tcp one.
  const struct {
    const char* name;
    const char* proto;
    const char* official;
    uint16_t port;
    const char* protocol;
  } cases[] = {
      {"ftp", "TCP", "ftp", 21, "tcp"},
      {"domain", "UDP", "domain", 53, "udp"},
      {"www", "Tcp", "http", 80, "tcp"},
      {"auth", nullptr, "auth", 113, "tcp"},
  };
  for (const auto& c : cases) {
    const win::SERVENT* s = win::getservbyname(c.name, c.proto);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_STREQ(s->s_name, c.official) << c.name;
    // s_port is in network order and must be swapped before comparing: on a little-endian host
    // port 80, 0x0050, is stored as 0x5000.
    EXPECT_EQ(win::ntohs(static_cast<uint16_t>(s->s_port)), c.port) << c.name;
    EXPECT_STREQ(s->s_proto, c.protocol) << c.name;
  }
  const win::SERVENT* http = win::getservbyname("http", "tcp");
  ASSERT_NE(http, nullptr);
  // The alias list ends with a null pointer, so the first entry is checked before it is read as a
  // string.
  ASSERT_NE(http->s_aliases[0], nullptr);
  EXPECT_STREQ(http->s_aliases[0], "www");
  EXPECT_EQ(http->s_aliases[1], nullptr);

  EXPECT_EQ(win::getservbyname("no-such-service", "tcp"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANO_DATA);
  EXPECT_EQ(win::getservbyname("ftp", "udp"), nullptr);  // ftp is a TCP service only
  EXPECT_EQ(win::getservbyname(nullptr, "tcp"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

TEST_F(DatabaseTest, HostNameMustFitTheBuffer) {
  char own[256] = {};
  ASSERT_EQ(::gethostname(own, sizeof own), 0);
  const size_t length = std::strlen(own);
  // Exactly the name and its terminator: a four-letter host name gets five bytes and succeeds
  // here, then fails below when the call is told there are four.
  std::vector<char> name(length + 1, 'x');
  ASSERT_EQ(win::gethostname(name.data(), static_cast<int>(name.size())), 0);
  EXPECT_STREQ(name.data(), own);
  EXPECT_EQ(win::gethostname(name.data(), static_cast<int>(length)), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  // The size is ample, so only the null pointer can be the reason for the refusal.
  EXPECT_EQ(win::gethostname(nullptr, 256), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

// ----------------------------------------------------------- host lookups --

std::vector<std::string> Aliases(const win::HOSTENT* h) {
  // Copies the strings out of the record so that they compare as a vector. h must not be null; a
  // list that starts with the null terminator gives an empty vector.
  std::vector<std::string> out;
  for (char** a = h->h_aliases; *a != nullptr; ++a) out.emplace_back(*a);
  return out;
}

// Each entry points to four raw address bytes, which are copied because a char pointer promises no
// alignment for an IN_ADDR. The text is stored in a string before the next inet_ntoa call.
// h_length is not consulted, so this is for IPv4 records only.
std::vector<std::string> Addresses(const win::HOSTENT* h) {
  std::vector<std::string> out;
  for (char** a = h->h_addr_list; *a != nullptr; ++a) {
    win::IN_ADDR in;
    std::memcpy(&in, *a, sizeof in);
    out.emplace_back(win::inet_ntoa(in));
  }
  return out;
}

TEST_F(DatabaseTest, ANumericNameIsItsOwnAnswer) {
  const win::HOSTENT* h = win::gethostbyname("127.0.0.1");
  ASSERT_NE(h, nullptr);
  // 2 is AF_INET, and an IPv4 address has 4 bytes.
  EXPECT_EQ(h->h_addrtype, 2);
  EXPECT_EQ(h->h_length, 4);
  EXPECT_EQ(Addresses(h), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(win::gethostbyname(nullptr), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

// Each call spoils one argument of an otherwise good lookup, so the error number tells which check
// answered. A length too short for an address is WSAEFAULT, one too long is WSAEINVAL, and family
// 23, Winsock's AF_INET6, is WSAEAFNOSUPPORT.
TEST_F(DatabaseTest, AddressLookupArgumentsAreChecked) {
  const uint32_t address = kLoopback;
  const char* raw = reinterpret_cast<const char*>(&address);
  EXPECT_EQ(win::gethostbyaddr(raw, 3, 2), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  EXPECT_EQ(win::gethostbyaddr(nullptr, 4, 2), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  EXPECT_EQ(win::gethostbyaddr(raw, 4, 23), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEAFNOSUPPORT);
  EXPECT_EQ(win::gethostbyaddr(raw, 16, 2), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
}

// Both lists are compared as whole vectors, so order and count matter as well as content.
struct ForwardCase {
  const char* name;
  const char* official;
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;
};

TEST_F(DatabaseTest, NamesResolveThroughHostsFileAndDns) {
  NW_REQUIRE_TEST_NAMESPACE();
  // When the name asked for is an alias, the official name is the target and the asked name moves
  // to the alias list. The hosts file entry gives the same record whichever of its two names is
  // asked for.
  const ForwardCase cases[] = {
      {"multi.nw.test", "multi.nw.test", {}, {"127.0.1.1", "127.0.1.2", "127.0.1.3"}},
      {"alias.nw.test", "target.nw.test", {"alias.nw.test"}, {"127.0.1.10"}},
      {"hosts.nw.test", "hosts.nw.test", {"hostsalias.nw.test"}, {"127.0.4.1"}},
      {"hostsalias.nw.test", "hosts.nw.test", {"hostsalias.nw.test"}, {"127.0.4.1"}},
  };
  for (const ForwardCase& c : cases) {
    const win::HOSTENT* h = win::gethostbyname(c.name);
    ASSERT_NE(h, nullptr) << c.name << ": " << win::WSAGetLastError();
    EXPECT_STREQ(h->h_name, c.official) << c.name;
    EXPECT_EQ(Aliases(h), c.aliases) << c.name;
    EXPECT_EQ(Addresses(h), c.addresses) << c.name;
  }
  // A long answer, to show that the address list is not cut short and still starts with the
  // expected entry.
  const win::HOSTENT* big = win::gethostbyname("big.nw.test");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(Addresses(big).size(), 150u);
  EXPECT_EQ(Addresses(big).front(), "127.0.3.1");
}

TEST_F(DatabaseTest, AddressesResolveToTheirNames) {
  NW_REQUIRE_TEST_NAMESPACE();
  const struct {
    const char* address;
    const char* name;
  } cases[] = {{"127.0.1.1", "multi.nw.test"}, {"127.0.1.10", "target.nw.test"}, {"127.0.4.1", "hosts.nw.test"}};
  for (const auto& c : cases) {
    // inet_addr already returns network order, so the variable's bytes can go to gethostbyaddr
    // without a swap.
    const uint32_t address = win::inet_addr(c.address);
    const win::HOSTENT* h = win::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, 2);
    ASSERT_NE(h, nullptr) << c.address << ": " << win::WSAGetLastError();
    EXPECT_STREQ(h->h_name, c.name);
    EXPECT_EQ(h->h_length, 4);
  }
}

// WSANO_DATA stands for a name that exists without an IPv4 address, WSAHOST_NOT_FOUND for a name
// or address with no entry at all. Callers can tell the two apart only by the error number, as
// both return null.
TEST_F(DatabaseTest, LookupFailuresReadAsResolverNumbers) {
  NW_REQUIRE_TEST_NAMESPACE();
  EXPECT_EQ(win::gethostbyname("v6only.nw.test"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANO_DATA);
  EXPECT_EQ(win::gethostbyname("nothing.nw.test"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAHOST_NOT_FOUND);
  EXPECT_EQ(win::gethostbyname("elsewhere.example"), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAHOST_NOT_FOUND);
  const uint32_t unnamed = win::inet_addr("127.0.9.9");
  EXPECT_EQ(win::gethostbyaddr(reinterpret_cast<const char*>(&unnamed), 4, 2), nullptr);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAHOST_NOT_FOUND);
}

}  // namespace
