// nwDNS against the test run's DNS server and /etc/hosts: what each kind of
// answer looks like to the receiver.
#include "LongName.h"
#include "RecordingReceiver.h"
#include "norvane5/nwDNS.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using nwtest::DnsNote;
using nwtest::RecordingReceiver;

struct Lookup {
  const char* asked;
  const char* phName;
  // Resolved (code 0): the host record's fields. Failed: the code and text.
  const char* hName;
  const char* hAlias;
  const char* hIP;
  int32_t code;
  const char* description;
};

std::ostream& operator<<(std::ostream& os, const Lookup& l) { return os << "'" << l.asked << "'"; }

// A name of 307 characters is read as its first 256.
const std::string LongName = nwtest::LongHostNameAsRead();

class DnsLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(DnsLookup, ReportsTheAnswerOnceWithTheJobsHandleAndText) {
  NW_REQUIRE_TEST_NAMESPACE();
  const Lookup& l = GetParam();
  auto dns = nwDNS::New();
  auto receiver = RecordingReceiver::New();
  std::string asked = l.asked;

  const int32_t job = dns->DNS(asked, receiver);
  ASSERT_GT(job, 0);
  EXPECT_EQ(asked, l.asked) << "HostAny is not changed";
  ASSERT_TRUE(nwtest::PumpUntil([&] { return !receiver->notes.empty(); }));

  const DnsNote& n = receiver->notes.front();
  EXPECT_EQ(n.jhWnd, job);
  EXPECT_EQ(n.phName, l.phName);
  EXPECT_EQ(n.rCancelled, 0);
  if (l.code == 0) {
    EXPECT_EQ(n.rError, 0) << n;
    EXPECT_EQ(n.rErrorCode, 0);
    EXPECT_EQ(n.rErrorDescription, "");
    EXPECT_EQ(n.hName, l.hName);
    EXPECT_EQ(n.hAlias, l.hAlias);
    EXPECT_EQ(n.hIP, l.hIP);
  } else {
    EXPECT_EQ(n.rError, -1) << n;
    EXPECT_EQ(n.rErrorCode, l.code);
    EXPECT_EQ(n.rErrorDescription, l.description);
    EXPECT_EQ(n.hName, "");
    EXPECT_EQ(n.hAlias, "");
    EXPECT_EQ(n.hIP, "");
  }
  nwtest::PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(receiver->notes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DnsLookup,
    ::testing::Values(
        Lookup{"target.nw.test", "target.nw.test", "target.nw.test", "", "127.0.1.10", 0, ""},
        Lookup{"alias.nw.test", "alias.nw.test", "target.nw.test", "alias.nw.test", "127.0.1.10",
               0, ""},
        // Several addresses: the first the server lists.
        Lookup{"multi.nw.test", "multi.nw.test", "multi.nw.test", "", "127.0.1.1", 0, ""},
        // From /etc/hosts, with its alias.
        Lookup{"hosts.nw.test", "hosts.nw.test", "hosts.nw.test", "hostsalias.nw.test",
               "127.0.4.1", 0, ""},
        Lookup{"  Target.NW.Test  ", "target.nw.test", "target.nw.test", "", "127.0.1.10", 0,
               ""},
        // A dotted address asks for the name; phName equals hIP.
        Lookup{"127.0.1.1", "127.0.1.1", "multi.nw.test", "", "127.0.1.1", 0, ""},
        Lookup{"127.0.1.10", "127.0.1.10", "target.nw.test", "", "127.0.1.10", 0, ""},
        // Not a dotted address (it is inet_addr's failure value): looked up
        // as a name, which the resolver answers with the address itself.
        Lookup{"255.255.255.255", "255.255.255.255", "255.255.255.255", "", "255.255.255.255", 0,
               ""},
        Lookup{"longname.nw.test", "longname.nw.test", LongName.c_str(), "longname.nw.test",
               "127.0.4.2", 0, ""},
        Lookup{"127.0.4.2", "127.0.4.2", LongName.c_str(), "longname.nw.test", "127.0.4.2", 0, ""},
        Lookup{"nosuch.nw.test", "nosuch.nw.test", "", "", "", 11001, "Host not found"},
        Lookup{"NoSuch.NW.test", "nosuch.nw.test", "", "", "", 11001, "Host not found"},
        Lookup{"v6only.nw.test", "v6only.nw.test", "", "", "", 11004,
               "Valid name, no data record of requested type"},
        // 150 addresses do not fit the answer buffer.
        Lookup{"big.nw.test", "big.nw.test", "", "", "", 10055, "No buffer space available"}),
    [](const auto& testInfo) {
      std::string name;
      for (const char c : std::string(testInfo.param.asked))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name + "_" + std::to_string(testInfo.index);
    });

// Many objects at once, each with its own job: everyone hears only of its
// own. The edge-N names (N addresses each) straddle what the answer buffer
// holds: up to some N they resolve, above it they fail for lack of room.
TEST(DnsManyJobs, EachObjectGetsOnlyItsOwnAnswer) {
  NW_REQUIRE_TEST_NAMESPACE();
  struct Job {
    std::string asked;
    std::shared_ptr<nwDNS> dns = nwDNS::New();
    std::shared_ptr<RecordingReceiver> receiver = RecordingReceiver::New();
    int32_t handle = -1;
  };
  std::vector<Job> jobs;
  for (int n = 60; n <= 90; ++n) jobs.push_back({"edge-" + std::to_string(n) + ".nw.test"});
  for (const char* name : {"multi.nw.test", "target.nw.test", "nosuch.nw.test", "127.0.1.10"})
    jobs.push_back({name});
  for (Job& job : jobs) {
    job.handle = job.dns->DNS(job.asked, job.receiver);
    ASSERT_GT(job.handle, 0) << job.asked;
  }
  ASSERT_TRUE(nwtest::PumpUntil([&] {
    for (const Job& job : jobs)
      if (job.receiver->notes.empty()) return false;
    return true;
  }));
  nwtest::PumpFor(std::chrono::milliseconds(100));

  int largestResolved = 0, smallestTooBig = 1000;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    ASSERT_EQ(job.receiver->notes.size(), 1u) << job.asked;
    const DnsNote& n = job.receiver->notes.front();
    EXPECT_EQ(n.jhWnd, job.handle) << job.asked;
    EXPECT_EQ(n.phName, job.asked);
    EXPECT_EQ(n.rCancelled, 0);
    if (i > 30) continue;
    const int count = 60 + static_cast<int>(i);
    if (n.rError == 0) {
      EXPECT_EQ(n.hName, job.asked);
      // The server keeps long lists in an order of its own: any of the
      // name's addresses, but one of its own, never another job's.
      const std::string prefix = "127." + std::to_string(count) + ".0.";
      EXPECT_EQ(n.hIP.rfind(prefix, 0), 0u) << n.hIP << " is not one of " << job.asked << "'s";
      largestResolved = std::max(largestResolved, count);
    } else {
      EXPECT_EQ(n.rErrorCode, 10055) << n;
      smallestTooBig = std::min(smallestTooBig, count);
    }
  }
  EXPECT_LT(largestResolved, smallestTooBig) << "a longer answer fitted where a shorter did not";
  EXPECT_GE(largestResolved, 60);
  EXPECT_LE(smallestTooBig, 90);
  EXPECT_EQ(jobs[31].receiver->notes[0].hIP, "127.0.1.1");
  EXPECT_EQ(jobs[32].receiver->notes[0].hIP, "127.0.1.10");
  EXPECT_EQ(jobs[33].receiver->notes[0].rErrorCode, 11001);
  EXPECT_EQ(jobs[34].receiver->notes[0].hName, "target.nw.test");
}

}  // namespace
