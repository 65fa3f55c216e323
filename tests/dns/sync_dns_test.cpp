// nwSyncDNS: one blocking answer, "-1" when there is none, and the name
// length rule.
#include "LongName.h"
#include "core/Session.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwSyncDNS.h"
#include "platform/fault.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// A name under the test zone of exactly `length` characters.
std::string NameOfLength(std::size_t length) {
  const std::string zone = ".nw.test";
  return std::string(length - zone.size(), 'n') + zone;
}

TEST(SyncDns, EmptyTextHasNoAnswer) {
  auto dns = nwSyncDNS::New();
  EXPECT_EQ(dns->SyncDNS(""), "-1");
}

TEST(SyncDns, ANameOfMoreThan64CharactersIsAnInvalidArgument) {
  auto dns = nwSyncDNS::New();
  win::fault::Reset();
  for (std::size_t length : {65u, 200u}) {
    try {
      dns->SyncDNS(NameOfLength(length));
      ADD_FAILURE() << length << " characters were taken";
    } catch (const nw::RuntimeError& e) {
      EXPECT_EQ(e.Number(), 5);
    }
  }
  EXPECT_EQ(win::fault::Calls("gethostbyname"), 0) << "refused before any lookup";
}

TEST(SyncDns, AnObjectWithoutASessionDoesNotEndAnothersSession) {
  win::fault::Reset();
  win::fault::FailNext("WSAStartup");
  auto lone = nwSyncDNS::New();
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  auto other = nwSyncDNS::New();
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  lone.reset();
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  other.reset();
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  win::fault::Reset();
}

struct Answer {
  std::string asked;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << "'" << a.asked << "'"; }

class SyncDnsAnswer : public ::testing::TestWithParam<Answer> {};

TEST_P(SyncDnsAnswer, GivesTheFirstAddressOrTheNameOrMinusOne) {
  NW_REQUIRE_TEST_NAMESPACE();
  auto dns = nwSyncDNS::New();
  EXPECT_EQ(dns->SyncDNS(GetParam().asked), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, SyncDnsAnswer,
    ::testing::Values(Answer{"target.nw.test", "127.0.1.10"},
                      Answer{"alias.nw.test", "127.0.1.10"},
                      Answer{"multi.nw.test", "127.0.1.1"},  // the first of three
                      Answer{"hosts.nw.test", "127.0.4.1"},  // from /etc/hosts
                      Answer{"hostsalias.nw.test", "127.0.4.1"},
                      Answer{"big.nw.test", "127.0.3.1"},  // no answer buffer to outgrow
                      Answer{"nosuch.nw.test", "-1"},
                      Answer{"v6only.nw.test", "-1"},
                      Answer{NameOfLength(64), "-1"},  // long enough to be taken, unknown
                      Answer{"127.0.1.1", "multi.nw.test"},
                      Answer{"127.0.1.10", "target.nw.test"},
                      Answer{"127.0.9.9", "-1"},  // no name: not the address back
                      // A name of 307 characters: its first 256.
                      Answer{"127.0.4.2", nwtest::LongHostNameAsRead()},
                      // Not a dotted address: resolved forward, to itself.
                      Answer{"255.255.255.255", "255.255.255.255"}),
    [](const auto& testInfo) {
      std::string name;
      for (const char c : std::string(testInfo.param.asked))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(testInfo.index);
    });

}  // namespace
