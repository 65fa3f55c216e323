// The ICMP helper's echo without waiting, against the test namespace: many
// echoes of every kind in flight at once from one thread while a window
// timer keeps ticking, one echo per handle, closing a handle, the refusals
// that post nothing, the failures that are posted, and an answer that
// comes after the time-out, which the next echo on the handle passes by.

#include "WindowFixture.h"
#include "platform/icmp.h"
#include "support/ForgedEcho.h"
#include "support/Pump.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nwtest::tlsLog;

constexpr int32_t kEchoDone = 0x4A01;

uint32_t Addr(const std::string& text) { return ::inet_addr(text.c_str()); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// One echo in flight: its handle, its reply buffer and its end.
struct Flight {
  std::string to;
  uint8_t ttl = 255;
  uint32_t timeoutMs = 300;
  std::string data = "Ping";
  win::HANDLE handle = win::INVALID_HANDLE_VALUE;
  int32_t job = 0;
  std::array<uint8_t, 358> buffer{};
  std::optional<win::LPARAM> end;

  win::ICMP_ECHO_REPLY Record() const {
    win::ICMP_ECHO_REPLY r;
    std::memcpy(&r, buffer.data(), sizeof r);
    return r;
  }
  uint32_t Replies() const { return static_cast<uint32_t>(*end) & 0xFFFF; }
  uint32_t Status() const { return static_cast<uint32_t>(*end) >> 16; }
};

int32_t Send(Flight& f, win::HWND hwnd) {
  win::IP_OPTION_INFORMATION options{};
  options.Ttl = f.ttl;
  return win::IcmpSendEchoAsync(f.handle, hwnd, kEchoDone, Addr(f.to), f.data.data(),
                                static_cast<uint32_t>(f.data.size()), &options, f.buffer.data(),
                                static_cast<uint32_t>(f.buffer.size()), f.timeoutMs);
}

class IcmpAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    NW_REQUIRE_TEST_NAMESPACE();
    tlsLog.Clear();
    window = std::make_unique<nwtest::RecordingWindow>();
    tlsLog.onMessage = [this](const nwtest::Delivered& d) {
      if (d.msg != kEchoDone) return;
      for (Flight& f : flights)
        if (f.job == d.wParam) f.end = d.lParam;
    };
  }
  void TearDown() override {
    for (Flight& f : flights) win::IcmpCloseHandle(f.handle);
    window.reset();
    tlsLog.Clear();
  }

  // A flight of the test's, its handle closed at the end.
  Flight& Add(const std::string& to) {
    flights.emplace_back();
    flights.back().to = to;
    return flights.back();
  }
  // Opens its handle and sends.
  void Start(Flight& f) {
    f.handle = win::IcmpCreateFile();
    ASSERT_NE(f.handle, win::INVALID_HANDLE_VALUE);
    f.job = Send(f, window->hwnd());
    ASSERT_NE(f.job, 0) << "error " << win::WSAGetLastError();
  }
  bool AllEnded() const {
    for (const Flight& f : flights)
      if (f.job != 0 && !f.end) return false;
    return true;
  }

  std::unique_ptr<nwtest::RecordingWindow> window;
  std::deque<Flight> flights;
};

struct Expected {
  const char* variable;  // the address's variable; "" for 127.0.0.1
  uint8_t ttl;
  uint32_t replies;
  uint32_t status;     // the record's, or the posted one without a reply
  const char* answerer;  // variable of the answering host; "" for the destination
};

// Twenty echoes at once from one thread, of every kind the namespace has:
// each ends with its own outcome, and a 10 ms window timer ticks all the
// while (the black hole's echoes end last, after their 300 ms).
TEST_F(IcmpAsync, ManyAtOnceEachEndsWithItsOwnOutcome) {
  const Expected kinds[] = {
      {"", 255, 1, win::IP_SUCCESS, ""},
      {"NW_TEST_BLACKHOLE", 255, 0, win::IP_REQ_TIMED_OUT, ""},
      {"NW_TEST_UNREACHABLE_HOST", 255, 1, win::IP_DEST_HOST_UNREACHABLE, ""},
      {"NW_TEST_UNREACHABLE_NET", 255, 1, win::IP_DEST_NET_UNREACHABLE, ""},
      {"NW_TEST_UNREACHABLE_PROTOCOL", 255, 1, win::IP_DEST_PROT_UNREACHABLE, ""},
      {"NW_TEST_PROHIBITED", 255, 1, win::IP_DEST_HOST_UNREACHABLE, ""},
      {"NW_TEST_BEYOND_ROUTER", 1, 1, win::IP_TTL_EXPIRED_TRANSIT, "NW_TEST_ROUTER"},
  };
  const bool router = !Env("NW_TEST_ROUTER").empty();
  std::vector<Expected> plan;
  for (size_t i = 0; plan.size() < 20; ++i) {
    const Expected& k = kinds[i % std::size(kinds)];
    if (std::string(k.variable) == "NW_TEST_BEYOND_ROUTER" && !router) continue;
    plan.push_back(k);
  }
  for (size_t i = 0; i < plan.size(); ++i) {
    Flight& f = Add(*plan[i].variable ? Env(plan[i].variable) : "127.0.0.1");
    f.ttl = plan[i].ttl;
    f.data = "echo " + std::to_string(i);
    Start(f);
  }
  const int32_t timer = win::SetTimer(window->hwnd(), 0, 10, nullptr);
  ASSERT_NE(timer, 0);
  ASSERT_TRUE(nwtest::PumpUntil([&] { return AllEnded(); }));
  win::KillTimer(window->hwnd(), timer);
  EXPECT_GE(tlsLog.Count(win::WM_TIMER), 2) << "the loop was not free while the echoes ran";
  for (size_t i = 0; i < plan.size(); ++i) {
    const Flight& f = flights[i];
    const Expected& e = plan[i];
    SCOPED_TRACE(f.to + " (" + f.data + ")");
    ASSERT_EQ(f.Replies(), e.replies);
    if (e.replies == 0) {
      EXPECT_EQ(f.Status(), e.status);
      continue;
    }
    const win::ICMP_ECHO_REPLY r = f.Record();
    EXPECT_EQ(r.Status, e.status);
    EXPECT_EQ(r.Address, Addr(*e.answerer ? Env(e.answerer) : f.to));
    if (e.status == win::IP_SUCCESS) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.buffer.data()) + r.Data, r.DataSize), f.data);
    } else {
      EXPECT_EQ(r.DataSize, 0);
    }
  }
}

// One echo per handle: a second one on it, or a blocking one, is refused
// while the first runs, and the first still ends as it should.
TEST_F(IcmpAsync, OneEchoPerHandle) {
  Flight& first = Add(Env("NW_TEST_BLACKHOLE"));
  Start(first);
  Flight second = first;  // the same handle
  EXPECT_EQ(Send(second, window->hwnd()), 0);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINPROGRESS);
  std::array<uint8_t, 358> buffer{};
  EXPECT_EQ(win::IcmpSendEcho(first.handle, Addr("127.0.0.1"), "Ping", 4, nullptr, buffer.data(), 358, 100), 0u);
  EXPECT_EQ(win::WSAGetLastError(), static_cast<int>(win::IP_GENERAL_FAILURE));
  ASSERT_TRUE(nwtest::PumpUntil([&] { return AllEnded(); }));
  EXPECT_EQ(first.Replies(), 0u);
  EXPECT_EQ(first.Status(), win::IP_REQ_TIMED_OUT);
  EXPECT_EQ(tlsLog.Count(kEchoDone), 1);
  // Once it has ended the handle takes the next one.
  first.to = "127.0.0.1";
  first.end.reset();
  first.job = Send(first, window->hwnd());
  ASSERT_NE(first.job, 0);
  ASSERT_TRUE(nwtest::PumpUntil([&] { return AllEnded(); }));
  EXPECT_EQ(first.Replies(), 1u);
}

// Closing the handle ends its echo: nothing is posted for it and nothing
// is written into its buffer, even after its time-out.
TEST_F(IcmpAsync, ClosingTheHandleEndsItsEcho) {
  Flight& f = Add("127.0.0.1");
  f.buffer.fill(0xAB);
  Start(f);
  EXPECT_TRUE(win::IcmpCloseHandle(f.handle));
  Flight& later = Add(Env("NW_TEST_BLACKHOLE"));  // its end shows the loop ran past the first one's
  later.timeoutMs = 2 * f.timeoutMs;
  Start(later);
  ASSERT_TRUE(nwtest::PumpUntil([&] { return later.end.has_value(); }));
  EXPECT_FALSE(f.end.has_value());
  EXPECT_EQ(tlsLog.Count(kEchoDone), 1);
  for (uint8_t b : f.buffer) ASSERT_EQ(b, 0xAB);
}

// What cannot be posted is refused in the call; what can is posted, also
// when the request never left.
TEST_F(IcmpAsync, RefusalsAndPostedFailures) {
  Flight& f = Add("127.0.0.1");
  f.handle = win::IcmpCreateFile();
  EXPECT_EQ(Send(f, 0), 0) << "no window";
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);

  struct Failing {
    const char* what;
    win::HANDLE handle;
    uint32_t replySize;
    std::string data;
    uint32_t status;
  };
  const Failing table[] = {
      {"a closed handle", 999999, 358, "Ping", win::IP_GENERAL_FAILURE},
      {"a buffer smaller than the record", f.handle, 27, "Ping", win::IP_BUF_TOO_SMALL},
      {"data beyond one packet", f.handle, 358, std::string(win::kMaxEchoData + 1, 'x'), win::IP_PACKET_TOO_BIG},
  };
  std::vector<int32_t> jobs;
  for (const Failing& c : table) {
    win::IP_OPTION_INFORMATION options{};
    const int32_t job =
        win::IcmpSendEchoAsync(c.handle, window->hwnd(), kEchoDone, Addr(f.to), c.data.data(),
                               static_cast<uint32_t>(c.data.size()), &options, f.buffer.data(), c.replySize, 100);
    ASSERT_NE(job, 0) << c.what;
    for (int32_t other : jobs) EXPECT_NE(job, other) << c.what << ": jobs are never reused";
    jobs.push_back(job);
  }
  ASSERT_TRUE(nwtest::PumpUntil([&] { return tlsLog.Count(kEchoDone) == static_cast<int>(std::size(table)); }));
  for (size_t i = 0; i < std::size(table); ++i) {
    const nwtest::Delivered& d = tlsLog.seen[i];
    EXPECT_EQ(d.wParam, jobs[i]) << table[i].what;
    EXPECT_EQ(d.lParam, static_cast<win::LPARAM>(table[i].status << 16)) << table[i].what;
  }
}

// An answer that comes after its echo timed out is not taken by the next
// echo on the same handle (same identifier, an older sequence number):
// the forger answers the first request late, then the second one with TTL
// 99, and only that one counts.
TEST_F(IcmpAsync, AnAnswerAfterTheTimeOutIsNotTakenByTheNext) {
  nwtest::EchoForger forger;
  ASSERT_TRUE(forger.Ready());
  const std::string hole = Env("NW_TEST_BLACKHOLE");
  Flight& first = Add(hole);
  first.timeoutMs = 100;
  first.data = "late answer";
  Start(first);
  const auto firstRequest = forger.NextRequest(Addr(hole), first.data, 5s);
  ASSERT_TRUE(firstRequest.has_value());
  ASSERT_TRUE(nwtest::PumpUntil([&] { return first.end.has_value(); }));
  ASSERT_EQ(first.Replies(), 0u);

  Flight& second = Add(hole);  // on the first one's handle
  second.data = first.data;
  second.handle = std::exchange(first.handle, win::INVALID_HANDLE_VALUE);
  second.timeoutMs = 10000;
  second.job = Send(second, window->hwnd());
  ASSERT_NE(second.job, 0);
  const auto secondRequest = forger.NextRequest(Addr(hole), second.data, 5s);
  ASSERT_TRUE(secondRequest.has_value());
  ASSERT_NE(std::memcmp(&(*firstRequest)[6], &(*secondRequest)[6], 2), 0) << "the sequence numbers differ";
  ASSERT_TRUE(forger.Send(nwtest::Forged(Addr(hole), 22, nwtest::EchoMessage(0, &(*firstRequest)[4], first.data))));
  ASSERT_TRUE(
      forger.Send(nwtest::Forged(Addr(hole), 99, nwtest::EchoMessage(0, &(*secondRequest)[4], second.data))));
  ASSERT_TRUE(nwtest::PumpUntil([&] { return second.end.has_value(); }));
  ASSERT_EQ(second.Replies(), 1u);
  EXPECT_EQ(second.Record().Options.Ttl, 99);
}

}  // namespace
