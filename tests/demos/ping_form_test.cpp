// The ping tool's form against the test namespace: the prompt for an empty
// host box, "Pinging ..." while the echo is out, the eight-line report for
// an address that answers and for the black hole, the error display for a
// name that does not resolve, the data box's blanks, an IPv6 address, a second "Ping" while
// one is out, and Quit while a look-up runs.
#include "PingForm.h"
#include "Record.h"
#include "core/Session.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

constexpr auto Settle = std::chrono::milliseconds(200);  // for "nothing more comes"

using nwtest::LinesOf;

class PingRecorder : public nwdemo::PingView, public nwtest::Record {
 public:
  std::string text1 = "localhost";
  std::string text2 = "PING";

  std::string Text1() override { return text1; }
  std::string Text2() override { return text2; }
  void Label1(const std::string& caption) override { Show(caption); }
  void Hide() override { Hidden(); }
  void EndProgram() override { Ended(); }
};

std::string BlackHole() {
  const char* address = std::getenv("NW_TEST_BLACKHOLE");
  return address != nullptr ? address : "127.0.0.2";
}

class PingFormTest : public ::testing::Test {
 protected:
  void SetUp() override { form.Load(); }
  void TearDown() override {
    if (!view.HasEnded()) form.Unload();
  }

  void Ping(const std::string& host, const std::string& data = "PING") {
    view.text1 = host;
    view.text2 = data;
    form.Command1Click();
  }
  // The report of an echo: its eight lines, once it is shown.
  Lines Report() {
    EXPECT_TRUE(nwtest::PumpUntil([&] { return view.Last().rfind("ICMPEcho Complete", 0) == 0; }))
        << "shown last: " << view.Last();
    return LinesOf(view.Last());
  }

  PingRecorder view;
  nwdemo::PingForm form{view};
};

TEST_F(PingFormTest, AnEmptyHostBoxAsksForSomethingAndSendsNothing) {
  Ping("");
  nwtest::PumpFor(Settle);
  EXPECT_EQ(view.shown, Lines{"Please enter something.."});
}

struct Echo {
  std::string data;  // in the data box
  std::string sent;  // what the report's Data line names
};

class PingAnswers : public PingFormTest, public ::testing::WithParamInterface<Echo> {};

// An address that answers: the reply carries what was sent.
TEST_P(PingAnswers, ShowTheReportWithMatchingData) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ping("127.0.0.1", GetParam().data);
  EXPECT_EQ(view.shown, (Lines{"Ready...", "Pinging 127.0.0.1..."})) << "nothing more before the loop runs";
  const Lines report = Report();
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[0], "ICMPEcho Complete");
  EXPECT_EQ(report[1], "Address: 127.0.0.1");
  EXPECT_TRUE(std::regex_match(report[2], std::regex("TimeMS: [0-9]+ms"))) << report[2];
  EXPECT_EQ(report[3], "Status: 0");
  EXPECT_EQ(report[4], "Description: Success");
  EXPECT_EQ(report[5], "Data: " + GetParam().sent);
  EXPECT_EQ(report[6], "DataReply: " + GetParam().sent);
  EXPECT_EQ(report[7], "Reply Data matches sent data");
  EXPECT_EQ(view.shown.size(), 3u) << "no error display before a reply";
}

INSTANTIATE_TEST_SUITE_P(DataBox, PingAnswers,
                         ::testing::Values(Echo{"PING", "PING"},
                                           Echo{"   ", "PING"},  // blanks only: the default
                                           Echo{"  hello there ", "hello there"}));

// An IPv6 address, with or without brackets, is pinged over ICMPv6; the
// report names it in its compressed form.
TEST_F(PingFormTest, AnIpv6AddressIsPingedOverIcmpv6) {
  NW_REQUIRE_TEST_NAMESPACE();
  for (const std::string host : {"::1", "[0:0::1]"}) {
    view.shown.clear();
    Ping(host);
    EXPECT_EQ(view.shown, (Lines{"Ready...", "Pinging " + host + "..."}));
    const Lines report = Report();
    ASSERT_EQ(report.size(), 8u) << host;
    EXPECT_EQ(report[1], "Address: ::1") << host;
    EXPECT_EQ(report[3], "Status: 0") << host;
    EXPECT_EQ(report[7], "Reply Data matches sent data") << host;
  }
  view.shown.clear();
  Ping("127.0.0.1");
  const Lines report = Report();
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[1], "Address: 127.0.0.1") << "back to IPv4 for a dotted address";
}

TEST_F(PingFormTest, ANameIsLookedUpAndThenPinged) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ping("target.nw.test");
  const Lines report = Report();
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[1], "Address: 127.0.1.10");
  EXPECT_EQ(report[7], "Reply Data matches sent data");
}

// The error display comes first and is replaced at once by the report.
TEST_F(PingFormTest, AnAddressThatDoesNotAnswerEndsWithTheFailedReport) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ping(BlackHole());
  const Lines report = Report();
  ASSERT_EQ(view.shown.size(), 4u);
  EXPECT_EQ(view.shown[0], "Ready...");
  EXPECT_EQ(view.shown[1], "Pinging " + BlackHole() + "...");
  EXPECT_EQ(view.shown[2],
            "Error: 11003\r\nError Description: Destination host unreachable\r\n");
  const Lines expected = {"ICMPEcho Complete",
                          "Address: " + BlackHole(),
                          "TimeMS: -1ms",
                          "Status: 11003",
                          "Description: Destination host unreachable",
                          "Data: PING",
                          "DataReply: ",
                          "Reply Data DOESNT match"};
  EXPECT_EQ(report, expected);
}

TEST_F(PingFormTest, ANameThatDoesNotResolveLeavesOnlyTheErrorDisplay) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ping("nosuch.nw.test");
  ASSERT_TRUE(nwtest::PumpUntil([&] { return view.shown.size() >= 3; }));
  nwtest::PumpFor(Settle);
  EXPECT_EQ(view.shown, (Lines{"Ready...", "Pinging nosuch.nw.test...",
                               "Error: 11001\r\nError Description: Host not found\r\n"}));
}

// Quit and closing the window run the same unload: the running look-up is
// cancelled, so no echo follows, and the session ends with the program.
TEST_F(PingFormTest, QuitCancelsARunningLookUpAndEndsTheProgram) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ping("target.nw.test");
  form.Command2Click();
  EXPECT_EQ(view.steps, (Lines{"label:Ready...", "label:Pinging target.nw.test...", "hide", "end"}));
  EXPECT_EQ(nw::WinsockUseCount(), 0);
  nwtest::PumpFor(Settle);
  EXPECT_EQ(view.shown, (Lines{"Ready...", "Pinging target.nw.test..."}));
}

// "Ping" again while the silent host's echo is out: the object refuses the
// second one, the label says so, and the first one's report still comes.
TEST_F(PingFormTest, ASecondPingWhileOneIsOutIsRefused) {
  NW_REQUIRE_TEST_NAMESPACE();
  Ping(BlackHole());
  Ping(BlackHole());
  EXPECT_EQ(view.shown, (Lines{"Ready...", "Pinging " + BlackHole() + "...", "Ready...",
                               "Error: 15001\r\nError Description: An echo is already in flight\r\n"}));
  const Lines report = Report();
  ASSERT_EQ(report.size(), 8u);
  EXPECT_EQ(report[3], "Status: 11003");
}

}  // namespace
