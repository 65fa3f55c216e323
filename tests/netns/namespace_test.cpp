// The test namespace as the other suites rely on it, seen through the
// system resolver and real sockets: if one of these fails, the set-up in
// test.sh and tests/netns/ is broken, not the library.
#include "support/Pump.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct HostRecord {
  int herr = 0;  // h_errno of a failed lookup, 0 on success
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;
};

HostRecord Collect(hostent* host, int herr) {
  HostRecord record;
  if (host == nullptr) {
    record.herr = herr;
    return record;
  }
  record.name = host->h_name;
  for (char** alias = host->h_aliases; *alias != nullptr; ++alias) record.aliases.push_back(*alias);
  for (char** addr = host->h_addr_list; *addr != nullptr; ++addr) {
    char text[INET_ADDRSTRLEN];
    record.addresses.push_back(inet_ntop(AF_INET, *addr, text, sizeof text));
  }
  return record;
}

HostRecord ByName(const std::string& name) {
  hostent host{}, *result = nullptr;
  std::vector<char> buffer(64 * 1024);
  int herr = 0;
  gethostbyname_r(name.c_str(), &host, buffer.data(), buffer.size(), &result, &herr);
  return Collect(result, herr);
}

HostRecord ByAddress(const std::string& address) {
  in_addr addr{};
  EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &addr), 1) << address;
  hostent host{}, *result = nullptr;
  std::vector<char> buffer(64 * 1024);
  int herr = 0;
  gethostbyaddr_r(&addr, sizeof addr, AF_INET, &host, buffer.data(), buffer.size(), &result,
                  &herr);
  return Collect(result, herr);
}

std::vector<std::string> Range(const std::string& prefix, int count) {
  std::vector<std::string> addresses;
  for (int i = 1; i <= count; ++i) addresses.push_back(prefix + std::to_string(i));
  return addresses;
}

// Cases are named by their host name or address.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.key();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

struct Forward {
  std::string name;
  std::string official;
  std::vector<std::string> aliases;
  std::vector<std::string> addresses;  // in the order every answer gives them
  const std::string& key() const { return name; }
  friend void PrintTo(const Forward& c, std::ostream* os) { *os << c.key(); }
};

class ForwardLookup : public testing::TestWithParam<Forward> {};

TEST_P(ForwardLookup, GivesTheZoneData) {
  NW_REQUIRE_TEST_NAMESPACE();
  const Forward& want = GetParam();
  for (int round = 0; round < 2; ++round) {  // the same order every time
    const HostRecord got = ByName(want.name);
    ASSERT_EQ(got.herr, 0) << want.name;
    EXPECT_EQ(got.name, want.official);
    EXPECT_EQ(got.aliases, want.aliases);
    EXPECT_EQ(got.addresses, want.addresses);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zone, ForwardLookup,
    testing::Values(
        Forward{"multi.nw.test", "multi.nw.test", {}, {"127.0.1.1", "127.0.1.2", "127.0.1.3"}},
        Forward{"target.nw.test", "target.nw.test", {}, {"127.0.1.10"}},
        Forward{"alias.nw.test", "target.nw.test", {"alias.nw.test"}, {"127.0.1.10"}},
        Forward{"hosts.nw.test", "hosts.nw.test", {"hostsalias.nw.test"}, {"127.0.4.1"}},
        Forward{"hostsalias.nw.test", "hosts.nw.test", {"hostsalias.nw.test"}, {"127.0.4.1"}},
        Forward{"big.nw.test", "big.nw.test", {}, Range("127.0.3.", 150)},
        Forward{"edge-60.nw.test", "edge-60.nw.test", {}, Range("127.60.0.", 60)},
        Forward{"edge-75.nw.test", "edge-75.nw.test", {}, Range("127.75.0.", 75)},
        Forward{"edge-90.nw.test", "edge-90.nw.test", {}, Range("127.90.0.", 90)},
        Forward{"zero.nw.test", "zero.nw.test", {}, {"0.0.0.0"}}),
    CaseName<Forward>);

TEST(LocalHostName, ResolvesToAnAddressOfThisNamespace) {
  NW_REQUIRE_TEST_NAMESPACE();
  const HostRecord got = ByName(HostName());
  ASSERT_EQ(got.herr, 0) << HostName();
  EXPECT_EQ(got.addresses, std::vector<std::string>{"127.0.1.100"});

  // Configured on loopback, so a socket can be bound to it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.1.100", &addr.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
  close(fd);
}

struct Failure {
  std::string name;
  int herr;
  const std::string& key() const { return name; }
  friend void PrintTo(const Failure& c, std::ostream* os) { *os << c.key(); }
};

class FailedLookup : public testing::TestWithParam<Failure> {};

// Unknown names are answered at once by the server (resolv.conf allows one
// second per try: a slow answer shows as a ctest time-out in the suites).
TEST_P(FailedLookup, TellsNoDataFromNoSuchName) {
  NW_REQUIRE_TEST_NAMESPACE();
  EXPECT_EQ(ByName(GetParam().name).herr, GetParam().herr) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Zone, FailedLookup,
                         testing::Values(Failure{"v6only.nw.test", NO_DATA},
                                         Failure{"nosuch.nw.test", HOST_NOT_FOUND},
                                         Failure{"nosuchhost", HOST_NOT_FOUND},
                                         Failure{"example.invalid", HOST_NOT_FOUND}),
                         CaseName<Failure>);

struct Reverse {
  std::string address;
  std::string name;  // empty: no such address
  const std::string& key() const { return address; }
  friend void PrintTo(const Reverse& c, std::ostream* os) { *os << c.key(); }
};

class ReverseLookup : public testing::TestWithParam<Reverse> {};

TEST_P(ReverseLookup, GivesOneNamePerAddress) {
  NW_REQUIRE_TEST_NAMESPACE();
  const HostRecord got = ByAddress(GetParam().address);
  if (GetParam().name.empty()) {
    EXPECT_EQ(got.herr, HOST_NOT_FOUND);
  } else {
    ASSERT_EQ(got.herr, 0) << GetParam().address;
    EXPECT_EQ(got.name, GetParam().name);
  }
}

INSTANTIATE_TEST_SUITE_P(Zone, ReverseLookup,
                         testing::Values(Reverse{"127.0.1.1", "multi.nw.test"},
                                         Reverse{"127.0.1.10", "target.nw.test"},
                                         Reverse{"127.0.4.1", "hosts.nw.test"},
                                         Reverse{"127.0.3.150", "big.nw.test"},
                                         Reverse{"127.0.9.9", ""}),
                         CaseName<Reverse>);

// The same port answers on 127.0.0.1 and never on the black hole, so only
// the drop rule can make the difference.
TEST(BlackHole, DropsConnectionsSilently) {
  NW_REQUIRE_TEST_NAMESPACE();
  const char* blackhole = std::getenv("NW_TEST_BLACKHOLE");
  ASSERT_NE(blackhole, nullptr) << "NW_TEST_BLACKHOLE is not set";

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof any;
  getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len);

  auto attempt = [&](const char* address) {
    sockaddr_in to = any;
    inet_pton(AF_INET, address, &to.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int error = rc == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
      pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, 1000) == 1) {
        socklen_t size = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      }  // else still EINPROGRESS: no answer at all
    }
    close(fd);
    return error;
  };
  EXPECT_EQ(attempt("127.0.0.1"), 0);
  EXPECT_EQ(attempt(blackhole), EINPROGRESS);
  close(listener);
}

}  // namespace
