// The life of nwDNS jobs: one notification per job whatever ends it,
// the same-text shortcut, cancellation, receivers that have gone, and what
// a receiver may do from inside its own notification.
#include "RecordingReceiver.h"
#include "core/Session.h"
#include "norvane5/nwDNS.h"
#include "platform/fault.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <tuple>

namespace {

using nwtest::DnsNote;
using nwtest::RecordingReceiver;
namespace fault = win::fault;

constexpr int32_t LookupDone = 17427;
constexpr auto Settle = std::chrono::milliseconds(200);  // for "nothing more arrives"
// The test server forwards silent.nw.test to the black hole: no answer ever
// comes, so a job for it stays pending.
constexpr const char* Silent = "never.silent.nw.test";

class DnsJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    dns = nwDNS::New();
    receiver = RecordingReceiver::New();
  }
  void TearDown() override { fault::Reset(); }

  int32_t Ask(std::string text) { return dns->DNS(text, receiver); }
  bool AwaitNotes(std::size_t count) {
    return nwtest::PumpUntil([&] { return receiver->notes.size() >= count; });
  }
  static int LookupsStarted() {
    return fault::Calls("WSAAsyncGetHostByName") + fault::Calls("WSAAsyncGetHostByAddr");
  }

  std::shared_ptr<nwDNS> dns;
  std::shared_ptr<RecordingReceiver> receiver;
};

void ExpectCancelled(const DnsNote& n, int32_t job, const std::string& text) {
  EXPECT_EQ(n.jhWnd, job) << n;
  EXPECT_EQ(n.phName, text);
  EXPECT_EQ(n.rCancelled, -1);
  EXPECT_EQ(n.rError, 0);
  EXPECT_EQ(n.rErrorCode, 0);
  EXPECT_EQ(n.rErrorDescription, "");
  EXPECT_EQ(n.hName + n.hAlias + n.hIP, "");
}

void ExpectResolved(const DnsNote& n, int32_t job, const std::string& text, const std::string& ip) {
  EXPECT_EQ(n.jhWnd, job) << n;
  EXPECT_EQ(n.phName, text);
  EXPECT_EQ(n.rCancelled, 0);
  EXPECT_EQ(n.rError, 0);
  EXPECT_EQ(n.hIP, ip);
}

// ---- without a lookup reaching a name server --------------------------------

TEST_F(DnsJobs, EmptyTextStartsNothingAndTellsNoOne) {
  EXPECT_EQ(Ask(""), -1);
  nwtest::PumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(receiver->notes.empty());
  EXPECT_EQ(LookupsStarted(), 0);
}

struct Refusal {
  const char* call;
  const char* asked;
  const char* phName;
  int platformError;
};

class DnsRefusedStart : public DnsJobs, public ::testing::WithParamInterface<Refusal> {};

// Whatever the platform's reason, a refused start reads as Winsock not
// started, is told before DNS returns, and leaves nothing pending.
TEST_P(DnsRefusedStart, IsReportedAsNotStartedAtOnce) {
  const Refusal& r = GetParam();
  for (int round = 1; round <= 2; ++round) {
    fault::FailNext(r.call, r.platformError);
    EXPECT_EQ(Ask(r.asked), -1);
    ASSERT_EQ(receiver->notes.size(), static_cast<std::size_t>(round));
    const DnsNote& n = receiver->notes.back();
    EXPECT_EQ(n.jhWnd, -1);
    EXPECT_EQ(n.phName, r.phName);
    EXPECT_EQ(n.rCancelled, 0);
    EXPECT_EQ(n.rError, -1);
    EXPECT_EQ(n.rErrorCode, 10093);
    EXPECT_EQ(n.rErrorDescription, "Winsock not started");
    EXPECT_EQ(n.hName + n.hAlias + n.hIP, "");
  }
  EXPECT_EQ(fault::Calls(r.call), 2) << "the second request was a new attempt";
  dns->CancelDNS();
  nwtest::PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(receiver->notes.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DnsRefusedStart,
    ::testing::Values(Refusal{"WSAAsyncGetHostByName", "localhost", "localhost", 0},
                      Refusal{"WSAAsyncGetHostByName", " LocalHost  ", "localhost", 10055},
                      Refusal{"WSAAsyncGetHostByAddr", "127.0.0.1", "127.0.0.1", 0}));

// An object whose session did not start can run no lookup, and its end
// does not stop the session of an object made after it.
TEST(DnsSession, AnObjectWithoutASessionRefusesAndLeavesOthersAlone) {
  fault::Reset();
  fault::FailNext("WSAStartup");
  auto lone = nwDNS::New();
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  auto receiver = RecordingReceiver::New();
  std::string host = "127.0.0.1";
  EXPECT_EQ(lone->DNS(host, receiver), -1);

  auto other = nwDNS::New();
  ASSERT_EQ(nw::WinsockUseCount(), 1);
  const int32_t window = nw::NotifyHandle();
  // Still none: its answers could not reach it on a window it never joined.
  EXPECT_EQ(lone->DNS(host, receiver), -1);
  ASSERT_EQ(receiver->notes.size(), 2u);
  EXPECT_EQ(receiver->notes[1].rErrorCode, 10093);

  lone.reset();
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  EXPECT_EQ(nw::NotifyHandle(), window);
  other.reset();
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  fault::Reset();
}

// A handler that runs while DNS lets pending messages run may release the
// very text the caller passed: what was asked is what is stored and told.
std::unique_ptr<std::string> releasedText;

win::LRESULT ReleaseText(win::HWND, int32_t, win::WPARAM, win::LPARAM) {
  releasedText.reset();
  return 0;
}

TEST_F(DnsJobs, TheTextIsTakenBeforePendingMessagesRun) {
  const win::HWND window = win::CreateWindowExA(0, "Button", " ", win::WS_CHILD, 0, 0, 1, 1,
                                                win::GetDesktopWindow(), 0, win::LibraryInstance(),
                                                nullptr);
  ASSERT_NE(window, 0);
  win::SetWindowLongA(window, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&ReleaseText));
  releasedText = std::make_unique<std::string>("  Released.While.Asking.NW.test ");
  ASSERT_TRUE(win::PostMessageA(window, 0x0400, 0, 0));
  fault::FailNext("WSAAsyncGetHostByName");
  EXPECT_EQ(dns->DNS(*releasedText, receiver), -1);
  EXPECT_EQ(releasedText, nullptr) << "the posted message ran inside DNS";
  ASSERT_EQ(receiver->notes.size(), 1u);
  EXPECT_EQ(receiver->notes[0].phName, "released.while.asking.nw.test");
  win::DestroyWindow(window);
}

TEST_F(DnsJobs, ConsumesEveryMessageAndIgnoresOtherJobs) {
  dns->MsgResponse(emrPostProcess);
  EXPECT_EQ(dns->MsgResponse(), emrConsume);
  EXPECT_EQ(dns->WindowProc(nw::NotifyHandle(), LookupDone, 12345, 0), 0);
  EXPECT_EQ(dns->WindowProc(nw::NotifyHandle(), 275, 1, 0), 0);
  EXPECT_TRUE(receiver->notes.empty());
}

// ---- with the test run's name server -----------------------------------------

TEST_F(DnsJobs, TheSameTextWhilePendingGivesTheSameJob) {
  NW_REQUIRE_TEST_NAMESPACE();
  const int32_t job = Ask(" Target.NW.test ");
  ASSERT_GT(job, 0);
  // Compared with the stored text (trimmed, lower case) as given, untrimmed.
  for (const char* again : {"target.nw.test", "TARGET.NW.TEST", "Target.nw.Test"})
    EXPECT_EQ(Ask(again), job) << again;
  ASSERT_TRUE(AwaitNotes(1));
  nwtest::PumpFor(Settle);
  ASSERT_EQ(receiver->notes.size(), 1u);
  ExpectResolved(receiver->notes[0], job, "target.nw.test", "127.0.1.10");
  EXPECT_EQ(LookupsStarted(), 1);
}

TEST_F(DnsJobs, AFinishedJobsTextStartsANewLookup) {
  NW_REQUIRE_TEST_NAMESPACE();
  const int32_t first = Ask("target.nw.test");
  ASSERT_TRUE(AwaitNotes(1));
  const int32_t second = Ask("target.nw.test");
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  ASSERT_TRUE(AwaitNotes(2));
  ExpectResolved(receiver->notes[1], second, "target.nw.test", "127.0.1.10");
  EXPECT_EQ(LookupsStarted(), 2);
}

struct Supersede {
  const char* first;
  const char* firstText;
  const char* second;
  const char* secondText;
  const char* secondIP;
};

class DnsSupersede : public DnsJobs, public ::testing::WithParamInterface<Supersede> {};

// A new text cancels the pending job (told with its own handle and text
// before DNS returns) and then runs on its own. The first job asks for a
// name whose answer never comes, so it is still pending when the second
// DNS is made.
TEST_P(DnsSupersede, ANewTextCancelsThePendingJobWithItsOldText) {
  NW_REQUIRE_TEST_NAMESPACE();
  const Supersede& s = GetParam();
  const int32_t first = Ask(s.first);
  ASSERT_GT(first, 0);
  const int32_t second = Ask(s.second);
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first);
  ASSERT_EQ(receiver->notes.size(), 1u) << "the first job ends inside the second DNS";
  ExpectCancelled(receiver->notes[0], first, s.firstText);
  if (s.secondIP == nullptr) {
    // The second never answers either: it is pending until cancelled.
    nwtest::PumpFor(Settle);
    ASSERT_EQ(receiver->notes.size(), 1u);
    dns->CancelDNS();
    ASSERT_EQ(receiver->notes.size(), 2u);
    ExpectCancelled(receiver->notes[1], second, s.secondText);
    return;
  }
  ASSERT_TRUE(AwaitNotes(2));
  nwtest::PumpFor(Settle);
  ASSERT_EQ(receiver->notes.size(), 2u) << "a cancelled job's answer never arrives";
  ExpectResolved(receiver->notes[1], second, s.secondText, s.secondIP);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DnsSupersede,
    ::testing::Values(
        Supersede{Silent, Silent, "target.nw.test", "target.nw.test", "127.0.1.10"},
        Supersede{Silent, Silent, "127.0.1.10", "127.0.1.10", "127.0.1.10"},
        // The very text with its blanks is not the stored (trimmed) text.
        Supersede{" Never.Silent.NW.test ", Silent, " Never.Silent.NW.test ", Silent, nullptr}));

// A receiver that starts a new job from inside the cancellation that a new
// DNS makes: the outer request wins, the inner job is cancelled in turn.
TEST_F(DnsJobs, AJobStartedInsideTheCancellationIsCancelledToo) {
  NW_REQUIRE_TEST_NAMESPACE();
  int32_t inner = 0;
  receiver->onNote = [&](const DnsNote& n) {
    if (n.rCancelled != 0 && inner == 0) inner = Ask("127.0.1.1");
  };
  const int32_t first = Ask(Silent);
  const int32_t second = Ask("target.nw.test");
  ASSERT_GT(second, 0);
  ASSERT_TRUE(AwaitNotes(3));
  nwtest::PumpFor(Settle);
  ASSERT_EQ(receiver->notes.size(), 3u);
  ExpectCancelled(receiver->notes[0], first, Silent);
  ASSERT_GT(inner, 0);
  ExpectCancelled(receiver->notes[1], inner, "127.0.1.1");
  ExpectResolved(receiver->notes[2], second, "target.nw.test", "127.0.1.10");
}

TEST_F(DnsJobs, CancelTellsThePendingJobOnceAndOnlyOnce) {
  NW_REQUIRE_TEST_NAMESPACE();
  dns->CancelDNS();  // idle: nothing to tell
  EXPECT_TRUE(receiver->notes.empty());
  const int32_t job = Ask("multi.nw.test");
  dns->CancelDNS();
  ASSERT_EQ(receiver->notes.size(), 1u);
  ExpectCancelled(receiver->notes[0], job, "multi.nw.test");
  dns->CancelDNS();
  nwtest::PumpFor(Settle);
  EXPECT_EQ(receiver->notes.size(), 1u);
  // The text stays stored, but nothing is pending: asking again is a new job.
  const int32_t again = Ask("multi.nw.test");
  EXPECT_NE(again, job);
  ASSERT_TRUE(AwaitNotes(2));
  ExpectResolved(receiver->notes[1], again, "multi.nw.test", "127.0.1.1");
}

TEST_F(DnsJobs, DestructionTellsThePendingJobCancelled) {
  NW_REQUIRE_TEST_NAMESPACE();
  const int32_t job = Ask("Multi.nw.test");
  dns.reset();
  ASSERT_EQ(receiver->notes.size(), 1u);
  ExpectCancelled(receiver->notes[0], job, "multi.nw.test");
  nwtest::PumpFor(Settle);
  EXPECT_EQ(receiver->notes.size(), 1u);
}

// A receiver that has gone is skipped; the job still ends, and the object
// goes on serving the next one.
TEST_F(DnsJobs, AReceiverThatHasGoneIsSkipped) {
  NW_REQUIRE_TEST_NAMESPACE();
  auto gone = RecordingReceiver::New();
  std::string text = "target.nw.test";
  const int32_t job = dns->DNS(text, gone);
  gone.reset();
  int32_t next = job;
  // While the first job runs the same text gives it back; once its answer is
  // in, the same text starts a new job for the live receiver.
  ASSERT_TRUE(nwtest::PumpUntil([&] { return (next = Ask(text)) != job; }));
  ASSERT_GT(next, 0);
  ASSERT_TRUE(AwaitNotes(1));
  ExpectResolved(receiver->notes[0], next, "target.nw.test", "127.0.1.10");

  auto goneToo = RecordingReceiver::New();
  std::string other = "multi.nw.test";
  dns->DNS(other, goneToo);
  goneToo.reset();
  dns->CancelDNS();
  EXPECT_EQ(receiver->notes.size(), 1u);
}

// The answer message is decoded only for the pending job, and only its
// high half (the error) counts.
TEST_F(DnsJobs, OnlyTheAnswerForThePendingJobCounts) {
  NW_REQUIRE_TEST_NAMESPACE();
  const int32_t job = Ask("multi.nw.test");
  const int32_t window = nw::NotifyHandle();
  EXPECT_EQ(dns->WindowProc(window, 275, job, 0), 0);
  EXPECT_EQ(dns->WindowProc(window, LookupDone, job + 1, 0), 0);
  EXPECT_EQ(Ask("multi.nw.test"), job) << "still pending";
  EXPECT_TRUE(receiver->notes.empty());

  EXPECT_EQ(dns->WindowProc(window, LookupDone, job, (11002 << 16) | 0x1234), 0);
  ASSERT_EQ(receiver->notes.size(), 1u);
  const DnsNote& n = receiver->notes[0];
  EXPECT_EQ(n.jhWnd, job);
  EXPECT_EQ(n.phName, "multi.nw.test");
  EXPECT_EQ(n.rError, -1);
  EXPECT_EQ(n.rErrorCode, 11002);
  EXPECT_EQ(n.rErrorDescription, "[Nonauthoritative] Host not found");
  nwtest::PumpFor(Settle);
  EXPECT_EQ(receiver->notes.size(), 1u) << "the real answer came for a finished job";
}

// A success message before the platform wrote a record leaves the answer
// buffer as it was made: empty, which reads as empty fields.
TEST_F(DnsJobs, AnEmptyAnswerBufferGivesEmptyFields) {
  NW_REQUIRE_TEST_NAMESPACE();
  const int32_t job = Ask("multi.nw.test");
  dns->WindowProc(nw::NotifyHandle(), LookupDone, job, 0);
  ASSERT_EQ(receiver->notes.size(), 1u);
  const DnsNote& n = receiver->notes[0];
  EXPECT_EQ(n.rError, 0);
  EXPECT_EQ(n.rCancelled, 0);
  EXPECT_EQ(n.hName + n.hAlias + n.hIP, "");
}

// ---- from inside a receiver's own notification -------------------------------

enum class Inside {
  AskSameAgain,
  AskSameWithBlanks,
  AskOther,
  Cancel,
  AskOtherThenCancel,
  Release,
  AskOtherThenRelease
};

const char* Name(Inside a) {
  switch (a) {
    case Inside::AskSameAgain: return "AskSameAgain";
    case Inside::AskSameWithBlanks: return "AskSameWithBlanks";
    case Inside::AskOther: return "AskOther";
    case Inside::Cancel: return "Cancel";
    case Inside::AskOtherThenCancel: return "AskOtherThenCancel";
    case Inside::Release: return "Release";
    case Inside::AskOtherThenRelease: return "AskOtherThenRelease";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, Inside a) { return os << Name(a); }

struct Reported {
  const char* name;
  bool resolves;
};

std::ostream& operator<<(std::ostream& os, const Reported& r) { return os << "'" << r.name << "'"; }

class DnsReentry : public DnsJobs,
                   public ::testing::WithParamInterface<std::tuple<Reported, Inside>> {};

TEST_P(DnsReentry, TheReportedJobIsOverAndNewJobsAreToldOnce) {
  NW_REQUIRE_TEST_NAMESPACE();
  const Reported reported = std::get<0>(GetParam());
  const Inside inside = std::get<1>(GetParam());
  const std::string other = "multi.nw.test";
  int32_t innerJob = 0;
  bool done = false;
  receiver->onNote = [&](const DnsNote&) {
    if (done) return;
    done = true;
    std::string upper = reported.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    switch (inside) {
      case Inside::AskSameAgain: innerJob = Ask(upper); break;
      // As a receiver that passes its own untrimmed text again would.
      case Inside::AskSameWithBlanks: innerJob = Ask("  " + upper + " "); break;
      case Inside::AskOther: innerJob = Ask(other); break;
      case Inside::Cancel: dns->CancelDNS(); break;
      case Inside::AskOtherThenCancel: innerJob = Ask(other); dns->CancelDNS(); break;
      case Inside::Release: dns.reset(); break;
      case Inside::AskOtherThenRelease: innerJob = Ask(other); dns.reset(); break;
    }
  };

  const int32_t job = Ask(reported.name);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(AwaitNotes(1));
  const bool laterAnswer = inside == Inside::AskOther;
  const bool cancelledInside =
      inside == Inside::AskOtherThenCancel || inside == Inside::AskOtherThenRelease;
  if (cancelledInside) {
    EXPECT_EQ(receiver->notes.size(), 2u) << "told inside the report";
  }
  if (laterAnswer) {
    ASSERT_TRUE(AwaitNotes(2));
  }
  nwtest::PumpFor(Settle);

  const DnsNote& first = receiver->notes[0];
  EXPECT_EQ(first.jhWnd, job);
  EXPECT_EQ(first.phName, reported.name);
  EXPECT_EQ(first.rCancelled, 0);
  EXPECT_EQ(first.rError, reported.resolves ? 0 : -1);
  const std::size_t expected = laterAnswer || cancelledInside ? 2 : 1;
  ASSERT_EQ(receiver->notes.size(), expected);

  switch (inside) {
    case Inside::AskSameAgain:
    case Inside::AskSameWithBlanks:
      EXPECT_EQ(innerJob, job) << "the reported job is handed back, nothing starts";
      EXPECT_EQ(LookupsStarted(), 1);
      break;
    case Inside::AskOther:
      ASSERT_GT(innerJob, 0);
      EXPECT_NE(innerJob, job);
      ExpectResolved(receiver->notes[1], innerJob, other, "127.0.1.1");
      break;
    case Inside::AskOtherThenCancel:
    case Inside::AskOtherThenRelease:
      ASSERT_GT(innerJob, 0);
      ExpectCancelled(receiver->notes[1], innerJob, other);
      break;
    case Inside::Cancel:
    case Inside::Release:
      EXPECT_EQ(LookupsStarted(), 1);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reentry, DnsReentry,
    ::testing::Combine(::testing::Values(Reported{"target.nw.test", true},
                                         Reported{"nosuch.nw.test", false}),
                       ::testing::Values(Inside::AskSameAgain, Inside::AskSameWithBlanks,
                                         Inside::AskOther, Inside::Cancel,
                                         Inside::AskOtherThenCancel, Inside::Release,
                                         Inside::AskOtherThenRelease)),
    [](const auto& testInfo) {
      return std::string(std::get<0>(testInfo.param).resolves ? "Resolved" : "Failed") +
             Name(std::get<1>(testInfo.param));
    });

}  // namespace
