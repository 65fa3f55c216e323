// The two DNS look-up forms against the test zone: the prompts with their
// differing endings, the answer lines, and for the asynchronous one what a
// new request, the same request, "Cancel DNS" and closing do to a look-up
// under way.
#include "AsyncDnsForm.h"
#include "Record.h"
#include "SyncDnsForm.h"
#include "core/Session.h"
#include "platform/fault.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
namespace fault = win::fault;

class DnsRecorder : public nwdemo::DnsView, public nwtest::Record {
 public:
  std::string text1 = "localhost";

  std::string Text1() override { return text1; }
  void Label1(const std::string& caption) override { Show(caption); }
  void Hide() override { Hidden(); }
  void EndProgram() override { Ended(); }
};

constexpr auto Settle = std::chrono::milliseconds(200);  // for "nothing more comes"

int LookupsStarted() {
  return fault::Calls("WSAAsyncGetHostByName") + fault::Calls("WSAAsyncGetHostByAddr");
}

struct Lookup {
  std::string asked;
  std::string async;  // nwDNSA's last line
  std::string sync;   // nwDNS's last line
};

std::ostream& operator<<(std::ostream& os, const Lookup& l) { return os << "'" << l.asked << "'"; }

const Lookup Lookups[] = {
    {"target.nw.test", "DNS Resolved: 127.0.1.10", "Resolved to 127.0.1.10"},
    {"multi.nw.test", "DNS Resolved: 127.0.1.1", "Resolved to 127.0.1.1"},  // the first address
    {"127.0.1.10", "DNS Resolved: target.nw.test", "Resolved to target.nw.test"},
    {"nosuch.nw.test", "DNS Error 11001 (Host not found)", "Unable to resolve nosuch.nw.test"},
};

// ---- nwDNSA ------------------------------------------------------------------

class AsyncDnsFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    view = std::make_unique<DnsRecorder>();
    form = nwdemo::AsyncDnsForm::New(*view);
    form->Load();
  }
  void TearDown() override {
    if (form) form->Unload();
    fault::Reset();
  }

  void Ask(const std::string& text) {
    view->text1 = text;
    form->Command1Click();
  }
  bool AwaitLines(std::size_t count) {
    return nwtest::PumpUntil([&] { return view->shown.size() >= count; });
  }

  std::unique_ptr<DnsRecorder> view;
  std::shared_ptr<nwdemo::AsyncDnsForm> form;
};

class AsyncDnsAnswers : public AsyncDnsFormTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(AsyncDnsAnswers, ShowTheResolvingLineThenTheAnswer) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask(GetParam().asked);
  ASSERT_TRUE(AwaitLines(2));
  EXPECT_EQ(view->shown, (Lines{"Resolving " + GetParam().asked + "...", GetParam().async}));
}

INSTANTIATE_TEST_SUITE_P(TestZone, AsyncDnsAnswers, ::testing::ValuesIn(Lookups));

// IPv6: an address in any of its forms shows its name, and names show
// IPv6 answers only in the family the program was started with; the
// IPv4 lines above are those of the default family.
struct Lookup6 {
  int32_t namesFamily;
  std::string asked;
  std::string async;
};

std::ostream& operator<<(std::ostream& os, const Lookup6& l) {
  return os << l.namesFamily << " '" << l.asked << "'";
}

const std::string NoData = "DNS Error 11004 (Valid name, no data record of requested type)";

const Lookup6 Lookups6[] = {
    // /etc/hosts names ::1 first.
    {nwAFInet, "::1", "DNS Resolved: localhost"},
    {nwAFInet, "[::1]", "DNS Resolved: localhost"},
    {nwAFInet, "0:0:0:0:0:0:0:1", "DNS Resolved: localhost"},
    {nwAFInet, "no:such", "DNS Error 11001 (Host not found)"},
    // A name that exists without an address of the family asked for.
    {nwAFInet, "v6only.nw.test", NoData},
    {nwAFInet, "dual.nw.test", "DNS Resolved: 127.0.0.1"},
    {nwAFInet6, "v6only.nw.test", "DNS Resolved: ::1"},
    {nwAFInet6, "target.nw.test", NoData},
    {nwAFUnspec, "dual.nw.test", "DNS Resolved: ::1"},
    {nwAFUnspec, "target.nw.test", "DNS Resolved: 127.0.1.10"},
    {nwAFUnspec, "127.0.1.10", "DNS Resolved: target.nw.test"},
    {nwAFInet6, "::1", "DNS Resolved: localhost"},
};

class AsyncDnsAnswers6 : public ::testing::TestWithParam<Lookup6> {
 protected:
  void TearDown() override { fault::Reset(); }
};

TEST_P(AsyncDnsAnswers6, ShowTheResolvingLineThenTheAnswer) {
  NW_REQUIRE_TEST_NAMESPACE();
  fault::Reset();
  DnsRecorder view;
  auto form = nwdemo::AsyncDnsForm::New(view, GetParam().namesFamily);
  form->Load();
  view.text1 = GetParam().asked;
  form->Command1Click();
  ASSERT_TRUE(nwtest::PumpUntil([&] { return view.shown.size() >= 2; }));
  EXPECT_EQ(view.shown, (Lines{"Resolving " + GetParam().asked + "...", GetParam().async}));
  form->Unload();
}

INSTANTIATE_TEST_SUITE_P(TestZone, AsyncDnsAnswers6, ::testing::ValuesIn(Lookups6));

// Asking for an IPv6 address in between leaves the next IPv4 look-ups as
// they were: a name again finds its IPv4 address alone.
TEST_F(AsyncDnsFormTest, AnIPv6AddressLeavesTheNamesAfterItInIPv4) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask("::1");
  ASSERT_TRUE(AwaitLines(2));
  Ask("dual.nw.test");
  ASSERT_TRUE(AwaitLines(4));
  Ask("v6only.nw.test");
  ASSERT_TRUE(AwaitLines(6));
  EXPECT_EQ(view->shown, (Lines{"Resolving ::1...", "DNS Resolved: localhost",
                                "Resolving dual.nw.test...", "DNS Resolved: 127.0.0.1",
                                "Resolving v6only.nw.test...",
                                NoData}));
}

TEST_F(AsyncDnsFormTest, AnEmptyBoxPromptsWithAnExclamationMarkAndLooksNothingUp) {
  Ask("");
  nwtest::PumpFor(Settle);
  EXPECT_EQ(view->shown, Lines{"Please enter something!"});
  EXPECT_EQ(LookupsStarted(), 0);
}

// The old look-up's cancellation replaces the new resolving line at once,
// inside the click. The form lets the nwDNS deliver answers that are
// already in first, so an attempt whose first answer won the race shows
// it resolved; a few attempts see the cancellation.
TEST_F(AsyncDnsFormTest, AnotherTextWhileALookUpRunsShowsTheOldOneAborted) {
  NW_REQUIRE_TEST_NAMESPACE();
  bool seen = false;
  for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
    SCOPED_TRACE(attempt);
    TearDown();
    SetUp();
    Ask("multi.nw.test");
    Ask("target.nw.test");
    ASSERT_EQ(view->shown.size(), 3u);
    EXPECT_EQ(view->shown[1], "Resolving target.nw.test...");
    if (view->shown[2] != "DNS request for multi.nw.test aborted") {
      EXPECT_EQ(view->shown[2], "DNS Resolved: 127.0.1.1");
      continue;
    }
    seen = true;
    ASSERT_TRUE(AwaitLines(4));
    nwtest::PumpFor(Settle);
    EXPECT_EQ(view->shown, (Lines{"Resolving multi.nw.test...", "Resolving target.nw.test...",
                                  "DNS request for multi.nw.test aborted",
                                  "DNS Resolved: 127.0.1.10"}));
  }
  EXPECT_TRUE(seen);
}

TEST_F(AsyncDnsFormTest, TheSameTextWhileItIsLookedUpGetsOneAnswer) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask("target.nw.test");
  Ask("target.nw.test");
  ASSERT_TRUE(AwaitLines(3));
  nwtest::PumpFor(Settle);
  EXPECT_EQ(view->shown, (Lines{"Resolving target.nw.test...", "Resolving target.nw.test...",
                                "DNS Resolved: 127.0.1.10"}));
  EXPECT_EQ(LookupsStarted(), 1);
}

// Nothing is delivered between the clicks, so the look-up is still
// pending when it is cancelled, and its answer never shows.
TEST_F(AsyncDnsFormTest, CancelDnsShowsTheLookUpAborted) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask("multi.nw.test");
  form->Command3Click();
  nwtest::PumpFor(Settle);
  EXPECT_EQ(view->shown,
            (Lines{"Resolving multi.nw.test...", "DNS request for multi.nw.test aborted"}));
  form->Command3Click();  // nothing runs: nothing to tell
  EXPECT_EQ(view->shown.size(), 2u);
}

TEST_F(AsyncDnsFormTest, ClosingTheWindowCancelsTheLookUpAndEndsTheSession) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask("multi.nw.test");
  form->Unload();
  EXPECT_EQ(view->steps, (Lines{"label:Resolving multi.nw.test...",
                                "label:DNS request for multi.nw.test aborted", "end"}));
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  form.reset();
  nwtest::PumpFor(Settle);
  EXPECT_EQ(view->shown.size(), 2u);
}

TEST_F(AsyncDnsFormTest, CloseHidesFirstThenEndsWithNothingLeftRunning) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask("target.nw.test");
  form->Command2Click();
  form.reset();
  ASSERT_GE(view->steps.size(), 3u);
  EXPECT_EQ(view->steps[1], "hide");
  EXPECT_EQ(view->steps.back(), "end");
  // Whether the answer came in while pending messages ran, or the look-up
  // was cancelled after them, it ended before the program did.
  EXPECT_EQ(view->steps.size(), 4u);
  EXPECT_TRUE(view->steps[2] == "label:DNS Resolved: 127.0.1.10" ||
              view->steps[2] == "label:DNS request for target.nw.test aborted")
      << view->steps[2];
  EXPECT_EQ(nw::WinsockUseCount(), 0);
}

// ---- nwDNS -------------------------------------------------------------------

class SyncDnsFormTest : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }

  void Ask(const std::string& text) {
    view.text1 = text;
    form.Command1Click();
  }

  DnsRecorder view;
  nwdemo::SyncDnsForm form{view};
};

class SyncDnsAnswers : public SyncDnsFormTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(SyncDnsAnswers, ShowTheResolvingLineThenTheAnswerWhenTheCallReturns) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask(GetParam().asked);
  EXPECT_EQ(view.shown, (Lines{"Resolving " + GetParam().asked + "...", GetParam().sync}));
  form.Unload();
}

INSTANTIATE_TEST_SUITE_P(TestZone, SyncDnsAnswers, ::testing::ValuesIn(Lookups));

// The blocking resolver knows IPv4 alone: an IPv6 address, and a name
// with IPv6 addresses only, end in the failure line, never in an IPv6
// address's bytes shown dotted.
TEST_F(SyncDnsFormTest, IPv6AddressesAndIPv6OnlyNamesCannotBeResolved) {
  NW_REQUIRE_TEST_NAMESPACE();
  for (const std::string host : {"::1", "[::1]", "v6only.nw.test"}) {
    SCOPED_TRACE(host);
    view.shown.clear();
    Ask(host);
    EXPECT_EQ(view.shown, (Lines{"Resolving " + host + "...", "Unable to resolve " + host}));
  }
  Ask("dual.nw.test");
  EXPECT_EQ(view.Last(), "Resolved to 127.0.0.1");
  form.Unload();
}

TEST_F(SyncDnsFormTest, AnEmptyBoxPromptsWithAFullStopAndMakesNoResolver) {
  Ask("");
  EXPECT_EQ(view.shown, Lines{"Please enter something."});
  EXPECT_EQ(nw::WinsockUseCount(), 0) << "the resolver is made at the first look-up";
  EXPECT_EQ(fault::Calls("gethostbyname"), 0);
}

// Looking up a name longer than the resolver takes ends in the failure
// line instead of an error nobody catches.
TEST_F(SyncDnsFormTest, ANameTooLongToLookUpCannotBeResolved) {
  const std::string longName = std::string(57, 'n') + ".nw.test";  // 65 characters
  Ask(longName);
  EXPECT_EQ(view.shown, (Lines{"Resolving " + longName + "...", "Unable to resolve " + longName}));
  form.Unload();
}

TEST_F(SyncDnsFormTest, OneResolverServesEveryLookUpUntilCloseEndsTheSession) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ask("target.nw.test");
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  Ask("127.0.1.1");
  EXPECT_EQ(view.Last(), "Resolved to multi.nw.test");
  EXPECT_EQ(nw::WinsockUseCount(), 1);
  form.Command2Click();
  EXPECT_EQ(view.steps.back(), "end");
  EXPECT_EQ(view.steps[view.steps.size() - 2], "hide");
  EXPECT_EQ(nw::WinsockUseCount(), 0);
}

}  // namespace
