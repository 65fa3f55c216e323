// The library's objects inside FLTK's event loop: everything they report
// arrives through the adapter's watch, and the loop sleeps while idle.
#include "norvane5/FltkLoop.h"
#include "norvane5/norvane5.h"
#include "support/CpuTime.h"
#include "support/LoopCases.h"
#include "support/Pump.h"

#include <FL/Fl.H>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

class FltkLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { nw::fltk::Attach(); }
  void TearDown() override { nw::fltk::Detach(); }

  // Runs FLTK's loop until `done` holds or `limit` has passed.
  static bool Run(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
      if (left.count() <= 0) return false;
      Fl::wait(left.count());
    }
    return true;
  }
};

TEST_F(FltkLoopTest, AConnectionRunsInsideTheLoop) {
  nwtest::PingOverLoopback ping;
  ASSERT_TRUE(Run([&] { return ping.seen.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(ping.seen, (std::vector<std::string>{"connected", "ping 4"}));
}

TEST_F(FltkLoopTest, AOneSecondTimeOutRunsInsideTheSleepingLoop) {
  NW_REQUIRE_TEST_NAMESPACE();
  const char* blackhole = std::getenv("NW_TEST_BLACKHOLE");
  ASSERT_NE(blackhole, nullptr);
  const double cpuBefore = nwtest::ProcessCpuMs();
  nwtest::OneSecondTimeOut timeOut(blackhole);
  ASSERT_TRUE(Run([&] { return !timeOut.errors.empty(); }, std::chrono::seconds(10)));
  const double cpuUsed = nwtest::ProcessCpuMs() - cpuBefore;
  EXPECT_EQ(timeOut.errors, (std::vector<int32_t>{10060}));
  // One to two seconds of waiting for the ticks: asleep, not polling.
  EXPECT_LT(cpuUsed, 100.0) << "milliseconds of CPU while the time-out ran";
}

TEST_F(FltkLoopTest, AttachingTwiceWatchesOnce) {
  nw::fltk::Attach();
  auto listener = nwTCP::New();
  auto client = nwTCP::New();
  int requests = 0;
  auto request = listener->ConnectionRequest.Connect(
      [&](nw::Boolean&, int32_t&, std::string&, int32_t&) { ++requests; });
  listener->wsBind();
  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  ASSERT_TRUE(Run([&] { return requests == 1; }, std::chrono::seconds(10)));
  // One Detach ends the watch.
  nw::fltk::Detach();
  auto late = nwTCP::New();
  late->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  EXPECT_FALSE(Run([&] { return requests == 2; }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(nwtest::PumpUntil([&] { return requests == 2; }));
}

TEST_F(FltkLoopTest, DetachStopsTheDeliveries) {
  auto listener = nwTCP::New();
  auto client = nwTCP::New();
  int requests = 0;
  auto request = listener->ConnectionRequest.Connect(
      [&](nw::Boolean&, int32_t&, std::string&, int32_t&) { ++requests; });
  nw::fltk::Detach();
  listener->wsBind();
  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  EXPECT_FALSE(Run([&] { return requests > 0; }, std::chrono::milliseconds(300)));
  // The messages waited: the library's own pump still delivers them.
  EXPECT_TRUE(nwtest::PumpUntil([&] { return requests == 1; }));
}

}  // namespace
