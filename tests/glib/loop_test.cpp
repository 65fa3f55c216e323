// The library's objects inside a GLib main loop: everything they report
// arrives through the adapter's source, and the loop sleeps while idle.
#include "norvane5/GlibLoop.h"
#include "norvane5/norvane5.h"
#include "support/CpuTime.h"
#include "support/LoopCases.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A GLib loop of the default context with the adapter attached, ended by
// Quit or, failing that, after `limitMs`.
class GlibLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    source_ = nw::glib::Attach();
    ASSERT_NE(source_, 0u);
  }
  void TearDown() override {
    nw::glib::Detach(source_);
    g_main_loop_unref(loop_);
  }

  // True when something called Quit before the limit.
  bool Run(guint limitMs) {
    timedOut_ = false;
    const guint guard = g_timeout_add(
        limitMs,
        [](gpointer self) -> gboolean {
          auto* test = static_cast<GlibLoopTest*>(self);
          test->timedOut_ = true;
          g_main_loop_quit(test->loop_);
          return G_SOURCE_REMOVE;
        },
        this);
    g_main_loop_run(loop_);
    if (!timedOut_) g_source_remove(guard);
    return !timedOut_;
  }
  void Quit() { g_main_loop_quit(loop_); }

  GMainLoop* loop_ = nullptr;
  guint source_ = 0;
  bool timedOut_ = false;
};

TEST_F(GlibLoopTest, AConnectionRunsInsideTheLoop) {
  nwtest::PingOverLoopback ping([this] { Quit(); });
  ASSERT_TRUE(Run(10000));
  EXPECT_EQ(ping.seen, (std::vector<std::string>{"connected", "ping 4"}));
}

TEST_F(GlibLoopTest, AOneSecondTimeOutRunsInsideTheSleepingLoop) {
  NW_REQUIRE_TEST_NAMESPACE();
  const char* blackhole = std::getenv("NW_TEST_BLACKHOLE");
  ASSERT_NE(blackhole, nullptr);
  const double cpuBefore = nwtest::ProcessCpuMs();
  nwtest::OneSecondTimeOut timeOut(blackhole, [this] { Quit(); });
  ASSERT_TRUE(Run(10000));
  const double cpuUsed = nwtest::ProcessCpuMs() - cpuBefore;
  EXPECT_EQ(timeOut.errors, (std::vector<int32_t>{10060}));
  // One to two seconds of waiting for the ticks: asleep, not polling.
  EXPECT_LT(cpuUsed, 100.0) << "milliseconds of CPU while the time-out ran";
}

TEST_F(GlibLoopTest, DetachStopsTheDeliveries) {
  auto listener = nwTCP::New();
  auto client = nwTCP::New();
  int requests = 0;
  auto request =
      listener->ConnectionRequest.Connect([&](nw::Boolean&, int32_t&, std::string&, int32_t&) { ++requests; });
  nw::glib::Detach(source_);
  source_ = 0;
  listener->wsBind();
  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  EXPECT_FALSE(Run(300));
  EXPECT_EQ(requests, 0);
  // The messages waited: the library's own pump still delivers them.
  EXPECT_TRUE(nwtest::PumpUntil([&] { return requests == 1; }));
}

}  // namespace
