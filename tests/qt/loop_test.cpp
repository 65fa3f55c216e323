// The library's objects inside Qt's event loop: everything they report
// arrives through the adapter's notifier, and the loop sleeps while idle.
#include "norvane5/QtLoop.h"
#include "norvane5/norvane5.h"
#include "support/CpuTime.h"
#include "support/LoopCases.h"
#include "support/Pump.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// One application for the process, as Qt wants it, with the adapter
// attached for each test; its loop ends by Quit or, failing that, after
// `limitMs`.
class QtLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "qt_loop_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    notifier_ = nw::qt::Attach();
    ASSERT_NE(notifier_, nullptr);
    ASSERT_TRUE(notifier_->isEnabled());
  }
  void TearDown() override { nw::qt::Detach(notifier_); }

  // True when something called Quit before the limit.
  bool Run(int limitMs) {
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timedOut = true;
      QCoreApplication::quit();
    });
    guard.start(limitMs);
    QCoreApplication::exec();
    return !timedOut;
  }
  static void Quit() { QCoreApplication::quit(); }

  static QCoreApplication* app_;
  QSocketNotifier* notifier_ = nullptr;
};

QCoreApplication* QtLoopTest::app_ = nullptr;

TEST_F(QtLoopTest, AConnectionRunsInsideTheLoop) {
  nwtest::PingOverLoopback ping([] { Quit(); });
  ASSERT_TRUE(Run(10000));
  EXPECT_EQ(ping.seen, (std::vector<std::string>{"connected", "ping 4"}));
}

TEST_F(QtLoopTest, AOneSecondTimeOutRunsInsideTheSleepingLoop) {
  NW_REQUIRE_TEST_NAMESPACE();
  const char* blackhole = std::getenv("NW_TEST_BLACKHOLE");
  ASSERT_NE(blackhole, nullptr);
  const double cpuBefore = nwtest::ProcessCpuMs();
  nwtest::OneSecondTimeOut timeOut(blackhole, [] { Quit(); });
  ASSERT_TRUE(Run(10000));
  const double cpuUsed = nwtest::ProcessCpuMs() - cpuBefore;
  EXPECT_EQ(timeOut.errors, (std::vector<int32_t>{10060}));
  // One to two seconds of waiting for the ticks: asleep, not polling.
  EXPECT_LT(cpuUsed, 100.0) << "milliseconds of CPU while the time-out ran";
}

TEST_F(QtLoopTest, DetachStopsTheDeliveries) {
  auto listener = nwTCP::New();
  auto client = nwTCP::New();
  int requests = 0;
  auto request =
      listener->ConnectionRequest.Connect([&](nw::Boolean&, int32_t&, std::string&, int32_t&) { ++requests; });
  nw::qt::Detach(notifier_);
  notifier_ = nullptr;
  listener->wsBind();
  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  EXPECT_FALSE(Run(300));
  EXPECT_EQ(requests, 0);
  // The messages waited: the library's own pump still delivers them.
  EXPECT_TRUE(nwtest::PumpUntil([&] { return requests == 1; }));
}

// A notifier made with a parent goes with it, and stops watching then.
TEST_F(QtLoopTest, ANotifierWithAParentGoesWithIt) {
  nw::qt::Detach(notifier_);
  auto parent = std::make_unique<QObject>();
  notifier_ = nw::qt::Attach(parent.get());
  EXPECT_EQ(notifier_->parent(), parent.get());
  {
    nwtest::PingOverLoopback ping([] { Quit(); });
    ASSERT_TRUE(Run(10000));
    EXPECT_EQ(ping.seen.size(), 2u);
  }
  parent.reset();
  notifier_ = nullptr;
  auto listener = nwTCP::New();
  auto client = nwTCP::New();
  int requests = 0;
  auto request =
      listener->ConnectionRequest.Connect([&](nw::Boolean&, int32_t&, std::string&, int32_t&) { ++requests; });
  listener->wsBind();
  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  EXPECT_FALSE(Run(300));
  EXPECT_EQ(requests, 0);
  EXPECT_TRUE(nwtest::PumpUntil([&] { return requests == 1; }));
}

}  // namespace
