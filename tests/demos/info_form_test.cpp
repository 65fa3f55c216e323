// The information viewer's form: its eight lines as the machine has them,
// with a host name that does not resolve, and after a failed start-up;
// and what OK and closing the window release.
#include "InfoForm.h"
#include "Record.h"
#include "core/Session.h"
#include "platform/fault.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

using nwtest::LinesOf;

// Drives the information form through load, OK and close without a real window, and compares the
// label text and the recorded order of view calls with what the host itself reports. The recorder
// passes each view call into a shared log, which the tests read back as lines or as steps. Load
// comes first in each test, and each ends the form by Unload or the OK click.
class InfoRecorder : public nwdemo::InfoView, public nwtest::Record {
 public:
  void Label1(const std::string& caption) override { Show(caption); }
  void Hide() override { Hidden(); }
  void EndProgram() override { Ended(); }
};

std::string HostName() {
  // Zero-filled and passed one byte short, so the text stays terminated even if a long host name
  // is cut off; a failed call gives an empty name.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

class InfoFormTest : public ::testing::Test {
 protected:
  void SetUp() override { win::fault::Reset(); }
  void TearDown() override { win::fault::Reset(); }

  std::vector<std::string> Loaded() {
    form.Load();
    EXPECT_EQ(view.shown.size(), 1u);
    return LinesOf(view.Last());
  }

  // Declared before the form, which is constructed with a reference to it, and therefore also
  // destroyed after it.
  InfoRecorder view;
  nwdemo::InfoForm form{view};
};

TEST_F(InfoFormTest, ShowsTheEightLinesOfTheSessionAndTheMachine) {
  NW_REQUIRE_TEST_NAMESPACE();
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // The expected figure is the soft descriptor limit capped at 32767: a limit of 1024 gives 1024,
  // while 1048576 gives 32767.
  const auto maxSockets = std::min<rlim_t>(files.rlim_cur, 32767);
  const std::vector<std::string> expected = {
      "Local IP: 127.0.1.100",  // the machine's name in the test namespace's hosts file
      "Machine Name: " + HostName(),
      "Description: norvane5 sockets on Linux",
      "Library: ws2_32.dll",
      "Usable: True",
      "MaxSockets: " + std::to_string(maxSockets),
      "MaxUDP:65507",
      "Version: 1.1",
  };
  EXPECT_EQ(Loaded(), expected);
  form.Unload();
}

TEST_F(InfoFormTest, AHostNameThatDoesNotResolveShowsUnknown) {
  NW_REQUIRE_TEST_NAMESPACE();
  if (::geteuid() != 0) GTEST_SKIP() << "changing the host name needs root";
  // A child of its own with its own host name, starting afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the verdict out of the child: 0 for the expected lines, 1 for a
  // mismatch, 3 when the host name could not be changed.
  EXPECT_EXIT(
      {
        const char* renamed = "nw-demo-nowhere";
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(renamed, std::strlen(renamed)) != 0)
          std::_Exit(3);
        const std::vector<std::string> lines = Loaded();
        const bool ok = lines.size() == 8 && lines[0] == "Local IP: Unknown" &&
                        lines[1] == std::string("Machine Name: ") + renamed;
        form.Unload();
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(InfoFormTest, AFailedStartUpStillShowsEveryLine) {
  win::fault::FailNext("WSAStartup");
  const std::vector<std::string> lines = Loaded();
  // Stops here on a wrong count, because the indexing and the begin() + 2 below need the lines to
  // exist.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("Local IP: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Machine Name: ", 0), 0u);
  const std::vector<std::string> rest(lines.begin() + 2, lines.end());
  const std::vector<std::string> expected = {
      "Description: ", "Library: ws2_32.dll", "Usable: False", "MaxSockets: 0",
      "MaxUDP:0",      "Version: 0.0"};
  EXPECT_EQ(rest, expected);
  form.Unload();
}

TEST_F(InfoFormTest, OkHidesTheWindowThenEndsTheSessionAndTheProgram) {
  form.Load();
  EXPECT_EQ(nw::WinsockUseCount(), 1) << "the form holds its information object";
  form.Command1Click();
  EXPECT_EQ(view.steps.back(), "end");
  // Load has already logged a label step, so just the last two steps are compared.
  EXPECT_EQ(view.steps[view.steps.size() - 2], "hide");
  EXPECT_EQ(nw::WinsockUseCount(), 0);
}

TEST_F(InfoFormTest, ClosingTheWindowEndsTheSessionAndTheProgram) {
  form.Load();
  form.Unload();
  // Comparing the whole list also proves that closing, unlike OK, never calls Hide.
  EXPECT_EQ(view.steps, (std::vector<std::string>{"label:" + view.Last(), "end"}));
  EXPECT_EQ(nw::WinsockUseCount(), 0);
}

}  // namespace
