// nwDNS's AddressFamily: what a look-up of each family reports, against
// the test run's DNS server and /etc/hosts.
#include "RecordingReceiver.h"
#include "norvane5/nwDNS.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using nwtest::DnsNote;
using nwtest::RecordingReceiver;

// Runs look-ups under the IPv4, IPv6 and unspecified families and checks the single notification
// each one produces. Each table row gives the family, the text asked and the fields expected back;
// LookUp turns the first two into a finished note, which the parameterized test compares with the
// rest. The last two tests cover the property itself: which values it accepts, and that a running
// job is unaffected by a change.
struct FamilyLookup {
  int32_t family;
  const char* asked;
  const char* phName;
  const char* hName;
  const char* hIP;
  int32_t code;
};

std::ostream& operator<<(std::ostream& os, const FamilyLookup& l) {
  return os << "family " << l.family << " '" << l.asked << "'";
}

// Makes a fresh object per call, so no family or pending job carries over between rows. The
// message loop must be pumped for the notification to arrive.
DnsNote LookUp(int32_t family, const std::string& host) {
  auto dns = nwDNS::New();
  dns->AddressFamily(family);
  auto receiver = RecordingReceiver::New();
  std::string asked = host;
  const int32_t job = dns->DNS(asked, receiver);
  EXPECT_GT(job, 0);
  EXPECT_TRUE(nwtest::PumpUntil([&] { return !receiver->notes.empty(); }));
  // Pumps a little longer after the first note, so that a duplicate would be caught by the count
  // below.
  nwtest::PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(receiver->notes.size(), 1u);
  // The EXPECT checks above do not stop the function, so a timeout gets here with no notes and
  // front() would be undefined.
  if (receiver->notes.empty()) return {};
  EXPECT_EQ(receiver->notes.front().jhWnd, job);
  return receiver->notes.front();
}

class DnsFamily : public ::testing::TestWithParam<FamilyLookup> {};

TEST_P(DnsFamily, ReportsTheFirstAddressOfTheFamily) {
  NW_REQUIRE_TEST_NAMESPACE();
  const FamilyLookup& l = GetParam();
  const DnsNote n = LookUp(l.family, l.asked);
  EXPECT_EQ(n.phName, l.phName);
  EXPECT_EQ(n.rCancelled, 0);
  EXPECT_EQ(n.rErrorCode, l.code) << n;
  // The error flag follows from the code: 0 gives 0, while 11004 or 11001 gives -1, the Boolean's
  // true value.
  EXPECT_EQ(n.rError, l.code != 0 ? -1 : 0);
  EXPECT_EQ(n.hName, l.hName);
  EXPECT_EQ(n.hIP, l.hIP);
  EXPECT_EQ(n.hAlias, "");
}

// Failed rows expect an empty name and address. 11004 is for a name that exists without an address
// of the asked family, 11001 for a name that is not found at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, DnsFamily,
    testing::Values(
        FamilyLookup{nwAFInet6, "v6only.nw.test", "v6only.nw.test", "v6only.nw.test", "::1", 0},
        FamilyLookup{nwAFUnspec, "v6only.nw.test", "v6only.nw.test", "v6only.nw.test", "::1", 0},
        // Both kinds: IPv6 first.
        FamilyLookup{nwAFUnspec, "dual.nw.test", "dual.nw.test", "dual.nw.test", "::1", 0},
        FamilyLookup{nwAFUnspec, "target.nw.test", "target.nw.test", "target.nw.test", "127.0.1.10", 0},
        FamilyLookup{nwAFInet6, "target.nw.test", "target.nw.test", "", "", 11004},
        FamilyLookup{nwAFUnspec, "nosuch.nw.test", "nosuch.nw.test", "", "", 11001},
        // An IPv6 address asks for its name; /etc/hosts names ::1 first.
        FamilyLookup{nwAFInet6, "::1", "::1", "localhost", "::1", 0},
        FamilyLookup{nwAFUnspec, "[::1]", "[::1]", "localhost", "::1", 0},
        // A dotted address asks for its name as with IPv4 alone.
        FamilyLookup{nwAFUnspec, "127.0.1.10", "127.0.1.10", "target.nw.test", "127.0.1.10", 0},
        // IPv4 alone (the default) knows no IPv6 answers.
        FamilyLookup{nwAFInet, "v6only.nw.test", "v6only.nw.test", "", "", 11004}),
    [](const auto& testInfo) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "[::1]" at index 7 becomes
      // "___1__7". The index keeps rows that ask for the same text apart.
      for (const char c : std::string(testInfo.param.asked))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(testInfo.index);
    });

TEST(DnsFamilyProperty, DefaultsToIPv4AndIgnoresOtherValues) {
  auto dns = nwDNS::New();
  EXPECT_EQ(dns->AddressFamily(), nwAFInet);
  dns->AddressFamily(nwAFInet6);
  EXPECT_EQ(dns->AddressFamily(), nwAFInet6);
  // The property holds nwAFInet6 at this point, not the default, so a bad value that reset it to
  // IPv4 would show up as well.
  for (const int32_t bad : {1, 10, 24, -1}) {
    dns->AddressFamily(bad);
    EXPECT_EQ(dns->AddressFamily(), nwAFInet6) << bad;
  }
  dns->AddressFamily(nwAFUnspec);
  EXPECT_EQ(dns->AddressFamily(), nwAFUnspec);
}

// A job keeps the family it started with: changing it meanwhile does not
// change the answer.
TEST(DnsFamilyProperty, AJobKeepsItsFamily) {
  NW_REQUIRE_TEST_NAMESPACE();
  auto dns = nwDNS::New();
  dns->AddressFamily(nwAFInet6);
  auto receiver = RecordingReceiver::New();
  std::string asked = "dual.nw.test";
  ASSERT_GT(dns->DNS(asked, receiver), 0);
  // Changed after the job has started but before the loop delivers its answer; a job that read the
  // property late would not report ::1.
  dns->AddressFamily(nwAFInet);
  ASSERT_TRUE(nwtest::PumpUntil([&] { return !receiver->notes.empty(); }));
  EXPECT_EQ(receiver->notes.front().hIP, "::1");
}

}  // namespace
