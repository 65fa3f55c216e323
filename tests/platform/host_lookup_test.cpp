// The host-record packer and the asynchronous host lookups: answers,
// errors, the 1040-byte boundary, cancelling, and the refused starts.

#include "SocketFixture.h"
#include "platform/fault.h"
#include "platform/host_record.h"
#include "platform/win.h"
#include "support/DescriptorLimit.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nwtest;
using win::detail::HostAnswer;
using win::detail::PackHostRecord;

// Checks the host-record packer directly, then uses it to work out what the asynchronous lookups
// should deliver. A lookup takes a window, a message number and a caller's buffer, and returns a
// handle at once. Later one message arrives with the handle in wParam and the error and length in
// lParam. The fixture pumps this thread's messages until its log shows that handle, so buffers
// must outlive their jobs. Separate readers decode host records and address records, checking
// pointers against the buffer as they go.
constexpr int32_t kDnsMsg = 17427;
constexpr size_t kRecordSize = win::MAXGETHOSTSTRUCT;
// Buffers are filled with this byte before a call, and a byte that still holds it counts as never
// written. A write of the same value would go unnoticed.
constexpr unsigned char kUntouched = 0xCC;

// The result is in network byte order, as in the packed record, so addresses compare as plain
// integers without conversion.
uint32_t Addr(const char* dotted) { return win::inet_addr(dotted); }

// What a packed record says, read as a careful reader would: every
// pointer checked against the buffer before it is followed.
struct Unpacked {
  HostAnswer answer;
  // The two flags can only go from true to false, so one bad pointer anywhere in the walk still
  // shows at the end.
  bool pointersInside = true;
  bool slotsAligned = true;
  int16_t type = 0;
  int16_t length = 0;
};

Unpacked Unpack(const char* buf, size_t len) {
  Unpacked u;
  // Works on integers because the pointer may lie outside the buffer. The end is exclusive: with
  // base 100 and len 40, four bytes at 136 pass and four bytes at 137 do not.
  const auto inside = [&](const void* p, size_t size) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(buf);
    const bool ok = at >= base && at + size <= base + len;
    u.pointersInside = u.pointersInside && ok;
    return ok;
  };
  // Checks the list cell itself, both its alignment and its place in the buffer, before the loops
  // below read the pointer stored in it.
  const auto slot = [&](char** p) {
    u.slotsAligned = u.slotsAligned && reinterpret_cast<uintptr_t>(p) % alignof(char*) == 0;
    return inside(p, sizeof(char*));
  };
  win::HOSTENT h;
  // Copied rather than cast, because the packer test starts the record at offsets 0 to 7 and the
  // header may be misaligned.
  std::memcpy(&h, buf, sizeof h);
  u.type = h.h_addrtype;
  u.length = h.h_length;
  if (inside(h.h_name, 1)) u.answer.name = h.h_name;
  // slot(a) must come first in the condition: it proves the cell readable before *a is loaded. A
  // list without its null terminator then stops at the buffer's edge instead of running past it.
  for (char** a = h.h_aliases; slot(a) && *a != nullptr; ++a) {
    if (inside(*a, 1)) u.answer.aliases.emplace_back(*a);
  }
  for (char** a = h.h_addr_list; slot(a) && *a != nullptr; ++a) {
    uint32_t v = 0;
    if (inside(*a, sizeof v)) std::memcpy(&v, *a, sizeof v);
    // An address outside the buffer is recorded as 0 rather than dropped, so the list keeps its
    // length.
    u.answer.addresses.push_back(v);
  }
  return u;
}

// Aliases and addresses are compared in order. Where the order is not promised, the caller sorts
// both sides first.
bool Same(const HostAnswer& a, const HostAnswer& b) {
  return a.name == b.name && a.aliases == b.aliases && a.addresses == b.addresses;
}

bool Untouched(const char* buf, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    // The cast is needed where char is signed: the byte 0xCC would read as -52 and never equal
    // 204.
    if (static_cast<unsigned char>(buf[i]) != kUntouched) return false;
  }
  return true;
}

// ------------------------------------------------------------------ packer --

struct PackCase {
  const char* what;
  HostAnswer answer;
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.what; }

class HostRecordTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(HostRecordTest, LaysTheAnswerInsideTheBufferAtAnyOffset) {
  const HostAnswer& answer = GetParam().answer;
  // The 16 spare bytes leave something to inspect behind the record even at the largest offset: 7
  // + 1040 ends at 1047 of 1056.
  alignas(16) char storage[kRecordSize + 16];
  for (size_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    std::memset(storage, kUntouched, sizeof storage);
    char* buf = storage + offset;
    // Capacity 0 asks for the size alone. The real start address is passed even so, since the
    // padding that aligns the pointer slots can depend on it.
    const size_t needed = PackHostRecord(answer, buf, 0);
    ASSERT_GT(needed, sizeof(win::HOSTENT));
    ASSERT_LE(needed, kRecordSize);
    // One byte short: nothing at all is written.
    EXPECT_EQ(PackHostRecord(answer, buf, needed - 1), needed);
    EXPECT_TRUE(Untouched(storage, 0, sizeof storage));
    // The needed size comes back whether or not the record was written, so a caller learns of
    // success by comparing it with the capacity it gave.
    EXPECT_EQ(PackHostRecord(answer, buf, needed), needed);
    EXPECT_TRUE(Untouched(storage, offset + needed, sizeof storage));  // nothing past the end

    const Unpacked u = Unpack(buf, needed);
    EXPECT_TRUE(u.pointersInside);
    EXPECT_TRUE(u.slotsAligned);
    // 2 is the IPv4 address family and 4 the length of one address in bytes.
    EXPECT_EQ(u.type, 2);
    EXPECT_EQ(u.length, 4);
    EXPECT_TRUE(Same(u.answer, answer));
  }
}

// The empty cases matter because an empty list still needs its terminating null slot, and an empty
// name still needs its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Answers, HostRecordTest,
    ::testing::Values(PackCase{"one_address", {"a.nw.test", {}, {Addr("127.0.0.1")}}},
                      PackCase{"aliases_and_addresses",
                               {"target.nw.test",
                                {"alias.nw.test", "second.alias"},
                                {Addr("127.0.1.1"), Addr("127.0.1.2"), Addr("10.0.0.1")}}},
                      PackCase{"no_addresses", {"empty.nw.test", {"x"}, {}}},
                      PackCase{"empty_name", {"", {}, {Addr("1.2.3.4")}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

// With 8-byte pointers an address costs 12 bytes, 8 for its list slot and 4 for its value. The
// terminators are already in the first size, so the step stays the same from the first address on.
TEST(HostRecordLengthTest, GrowsWithEveryAddress) {
  HostAnswer a{"edge.nw.test", {}, {}};
  size_t previous = PackHostRecord(a, nullptr, 0);
  for (int i = 0; i < 100; ++i) {
    // The first value is 0, which shows that an all-zero address is counted like another and not
    // taken for the end of the list.
    a.addresses.push_back(static_cast<uint32_t>(i));
    const size_t needed = PackHostRecord(a, nullptr, 0);
    EXPECT_EQ(needed - previous, sizeof(char*) + sizeof(uint32_t));
    previous = needed;
  }
}

// --------------------------------------------------------------- lookups --

// A lookup's answer buffer, kept apart from the test's other memory.
struct Record {
  // The fixed alignment lets a size worked out against one Record hold for another, which the
  // boundary test relies on when it measures with one buffer and looks up into a different one.
  alignas(16) std::array<char, kRecordSize> bytes;
  Record() { bytes.fill(static_cast<char>(kUntouched)); }
  char* data() { return bytes.data(); }
  bool untouched() const { return Untouched(bytes.data(), 0, bytes.size()); }
};

struct Completion {
  int error;
  int length;
};

class AsyncLookupTest : public WinsockTest {
 protected:
  // Gives the first matching message in the log, or nothing while none has been pumped. A second
  // delivery is invisible here, which is why tests also use DeliveriesOf.
  std::optional<Completion> CompletionOf(win::HANDLE job) const {
    for (const Delivered& d : tlsLog.seen) {
      if (d.msg == kDnsMsg && d.wParam == job) {
        // Made unsigned before the shift so that no sign bits reach the error. For example
        // 0x27470418 splits into error 10055 and length 1048.
        const auto l = static_cast<uint32_t>(d.lParam);
        return Completion{static_cast<int>(l >> 16), static_cast<int>(l & 0xFFFF)};
      }
    }
    return std::nullopt;
  }

  // Sees only messages already pumped, so a test that expects no delivery has to pump for a while
  // before it counts.
  int DeliveriesOf(win::HANDLE job) const {
    int n = 0;
    for (const Delivered& d : tlsLog.seen) n += d.msg == kDnsMsg && d.wParam == job;
    return n;
  }

  // The default limit has to be longer than the resolver's time-out, since some tests wait here
  // for "try again". When nothing arrives the result is -1 and -1, which fails the caller's
  // comparison instead of reading an empty optional.
  Completion Await(win::HANDLE job, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    EXPECT_NE(job, 0) << win::WSAGetLastError();
    EXPECT_TRUE(PumpUntil([&] { return CompletionOf(job).has_value(); }, limit)) << "job " << job;
    return CompletionOf(job).value_or(Completion{-1, -1});
  }

  // The record is written some time after this returns and must stay in place until the job is
  // answered or abandoned. The name need not: callers pass the text of temporary strings.
  win::HANDLE ByName(const char* name, Record& r) {
    return win::WSAAsyncGetHostByName(window_.hwnd(), kDnsMsg, name, r.data(), kRecordSize);
  }

  // The address is a local variable, so the call must be done with it by the time it returns. The
  // 4 and 2 are its length and the IPv4 family.
  win::HANDLE ByAddr(const char* dotted, Record& r) {
    const uint32_t a = Addr(dotted);
    return win::WSAAsyncGetHostByAddr(window_.hwnd(), kDnsMsg, reinterpret_cast<const char*>(&a), 4, 2, r.data(),
                                      kRecordSize);
  }

  // Checks a successful completion against the answer it should carry.
  // The server promises the order of short address lists only.
  void ExpectAnswer(Record& r, const Completion& c, HostAnswer expected, bool anyOrder = false) {
    EXPECT_EQ(c.error, 0);
    // Capacity 0 makes the packer only measure, so the answer in the buffer is still intact when
    // it is unpacked next.
    EXPECT_EQ(static_cast<size_t>(c.length), PackHostRecord(expected, r.data(), 0));
    Unpacked u = Unpack(r.data(), kRecordSize);
    EXPECT_TRUE(u.pointersInside);
    // Sorting by raw integer value is enough, as both sides only need the same order. The expected
    // answer is a copy, so the caller's stays as it was.
    if (anyOrder) {
      std::sort(u.answer.addresses.begin(), u.answer.addresses.end());
      std::sort(expected.addresses.begin(), expected.addresses.end());
    }
    EXPECT_TRUE(Same(u.answer, expected)) << u.answer.name;
  }

  RecordingWindow window_;
};

TEST_F(AsyncLookupTest, ANumericNameAnswersWithItself) {
  Record r;
  const win::HANDLE job = ByName("127.0.0.1", r);
  ExpectAnswer(r, Await(job), HostAnswer{"127.0.0.1", {}, {Addr("127.0.0.1")}});
  EXPECT_EQ(DeliveriesOf(job), 1);
}

TEST_F(AsyncLookupTest, HandlesAreNonZeroAndNeverGivenTwice) {
  // Sized before the first lookup: growing the vector later would move buffers that running jobs
  // still write to.
  std::vector<Record> records(8);
  std::set<win::HANDLE> handles;
  win::HANDLE last = 0;
  for (Record& r : records) {
    const win::HANDLE job = ByName("127.0.0.1", r);
    // Stricter than being different: each handle is larger than the one before. As last starts at
    // 0, the first one is shown to be positive too.
    EXPECT_GT(job, last);
    handles.insert(job);
    last = job;
  }
  EXPECT_EQ(handles.size(), records.size());
  for (const win::HANDLE job : handles) Await(job);
  for (const win::HANDLE job : handles) EXPECT_EQ(DeliveriesOf(job), 1);
}

TEST_F(AsyncLookupTest, RefusedStartsReturnZeroWithTheReason) {
  Record r;
  const uint32_t a = Addr("127.0.0.1");
  const char* raw = reinterpret_cast<const char*>(&a);
  const win::HWND w = window_.hwnd();
  // The starts are stored as functions so that each runs inside the loop, after the last error is
  // cleared. A forced failure is then armed right before the call meant to use it.
  const struct {
    const char* what;
    std::function<win::HANDLE()> start;
    int error;
  } cases[] = {
      {"no window", [&] { return win::WSAAsyncGetHostByName(0, kDnsMsg, "x", r.data(), kRecordSize); },
       win::WSAEINVAL},
      {"destroyed window",
       [&] {
         const win::HWND gone = NewButton();
         win::DestroyWindow(gone);
         return win::WSAAsyncGetHostByName(gone, kDnsMsg, "x", r.data(), kRecordSize);
       },
       win::WSAEINVAL},
      {"no name", [&] { return win::WSAAsyncGetHostByName(w, kDnsMsg, nullptr, r.data(), kRecordSize); },
       win::WSAEFAULT},
      {"no buffer", [&] { return win::WSAAsyncGetHostByName(w, kDnsMsg, "x", nullptr, kRecordSize); },
       win::WSAEFAULT},
      {"short address", [&] { return win::WSAAsyncGetHostByAddr(w, kDnsMsg, raw, 3, 2, r.data(), kRecordSize); },
       win::WSAEFAULT},
      {"other family", [&] { return win::WSAAsyncGetHostByAddr(w, kDnsMsg, raw, 4, 23, r.data(), kRecordSize); },
       win::WSAEAFNOSUPPORT},
      {"forced by name",
       [&] {
         // Armed without an error number, so the call's usual one is expected, WSAENOBUFS. The
         // next case names its own and must get that back.
         win::fault::FailNext("WSAAsyncGetHostByName");
         return win::WSAAsyncGetHostByName(w, kDnsMsg, "x", r.data(), kRecordSize);
       },
       win::WSAENOBUFS},
      {"forced by address",
       [&] {
         win::fault::FailNext("WSAAsyncGetHostByAddr", win::WSAEINVAL);
         return win::WSAAsyncGetHostByAddr(w, kDnsMsg, raw, 4, 2, r.data(), kRecordSize);
       },
       win::WSAEINVAL},
  };
  for (const auto& c : cases) {
    // Several cases expect the same number, so without this a leftover from the case before could
    // pass for the new one.
    win::WSASetLastError(0);
    EXPECT_EQ(c.start(), 0) << c.what;
    EXPECT_EQ(win::WSAGetLastError(), c.error) << c.what;
  }
  // Gives a job that was started in spite of the refusal time to write before the buffer is
  // inspected.
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(r.untouched());
}

TEST_F(AsyncLookupTest, CancelKnowsItsHandles) {
  Record r;
  const win::HANDLE job = ByName("127.0.0.1", r);
  Await(job);
  EXPECT_EQ(win::WSACancelAsyncRequest(job), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEALREADY);  // answered already
  // Handles only rise, so one a million above the latest has not been given out yet. Unknown
  // handles give WSAEINVAL, and known but finished ones WSAEALREADY.
  for (const win::HANDLE never : {0, -1, job + 1000000}) {
    EXPECT_EQ(win::WSACancelAsyncRequest(never), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
  }
}

// A cancelled job, or one whose window has gone, is never answered and
// never touches its buffer. A later lookup of the same name, answered,
// shows that the earlier one had time to finish.
TEST_F(AsyncLookupTest, AnAbandonedJobNeverWritesOrPosts) {
  Record cancelled, orphaned, later;
  const win::HANDLE first = ByName("127.0.0.1", cancelled);
  ASSERT_NE(first, 0);
  // No message is pumped between the start and this call, so the answer cannot have been
  // delivered. Cancelling must succeed even if the pool has already finished the lookup.
  EXPECT_EQ(win::WSACancelAsyncRequest(first), 0);
  EXPECT_EQ(win::WSACancelAsyncRequest(first), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEALREADY);
  const win::HWND going = NewButton();
  const win::HANDLE second =
      win::WSAAsyncGetHostByName(going, kDnsMsg, "127.0.0.1", orphaned.data(), kRecordSize);
  ASSERT_NE(second, 0);
  win::DestroyWindow(going);
  Await(ByName("127.0.0.1", later));
  // Leaves time for a stray message from either abandoned job to arrive before the deliveries are
  // counted.
  PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(DeliveriesOf(first), 0);
  EXPECT_EQ(DeliveriesOf(second), 0);
  EXPECT_TRUE(cancelled.untouched());
  EXPECT_TRUE(orphaned.untouched());
}

// ---------------------------------------------------- against the zone --

TEST_F(AsyncLookupTest, ForwardAndReverseAnswersFromTheZone) {
  NW_REQUIRE_TEST_NAMESPACE();
  Record multi, alias, reverse, hosts;
  // All four are started before the first wait. They may finish in another order, because the log
  // keeps each completion until it is asked for.
  const win::HANDLE jobs[] = {ByName("multi.nw.test", multi), ByName("alias.nw.test", alias),
                              ByAddr("127.0.1.10", reverse), ByName("hostsalias.nw.test", hosts)};
  ExpectAnswer(multi, Await(jobs[0]),
               HostAnswer{"multi.nw.test", {}, {Addr("127.0.1.1"), Addr("127.0.1.2"), Addr("127.0.1.3")}});
  // The record's name is the one the alias points to, and the name that was asked for moves to the
  // alias list.
  ExpectAnswer(alias, Await(jobs[1]), HostAnswer{"target.nw.test", {"alias.nw.test"}, {Addr("127.0.1.10")}});
  const Completion r = Await(jobs[2]);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(Unpack(reverse.data(), kRecordSize).answer.name, "target.nw.test");
  ExpectAnswer(hosts, Await(jobs[3]), HostAnswer{"hosts.nw.test", {"hostsalias.nw.test"}, {Addr("127.0.4.1")}});
}

TEST_F(AsyncLookupTest, FailuresCarryTheResolverNumber) {
  NW_REQUIRE_TEST_NAMESPACE();
  Record noData, unknown, unnamed;
  // The name exists but has no IPv4 address, and this must be reported as missing data, not as an
  // unknown host.
  const Completion v6 = Await(ByName("v6only.nw.test", noData));
  EXPECT_EQ(v6.error, win::WSANO_DATA);
  // Not found comes from the server at once, not from a resolver time-out:
  // it is answered before a lookup started earlier for a name the server
  // forwards to the black hole, which ends only with the resolver's
  // time-out -- and that one is "try again".
  Record silent;
  const win::HANDLE waiting = ByName("never.silent.nw.test", silent);
  const Completion missing = Await(ByName("nothing.nw.test", unknown));
  EXPECT_EQ(missing.error, win::WSAHOST_NOT_FOUND);
  EXPECT_FALSE(CompletionOf(waiting).has_value());
  EXPECT_EQ(Await(waiting).error, win::WSATRY_AGAIN);
  EXPECT_EQ(Await(ByAddr("127.0.9.9", unnamed)).error, win::WSAHOST_NOT_FOUND);
  EXPECT_TRUE(noData.untouched());
  EXPECT_TRUE(unknown.untouched());
}

HostAnswer Edge(int n) {
  HostAnswer a{"edge-" + std::to_string(n) + ".nw.test", {}, {}};
  for (int i = 1; i <= n; ++i) {
    const std::string dotted = "127." + std::to_string(n) + ".0." + std::to_string(i);
    a.addresses.push_back(Addr(dotted.c_str()));
  }
  return a;
}

TEST_F(AsyncLookupTest, AnAnswerThatDoesNotFitTellsTheLengthItNeeds) {
  NW_REQUIRE_TEST_NAMESPACE();
  // The largest edge-N whose record fits this buffer, by the packer's count.
  Record fits, tooBig, big;
  int largest = 0;
  // With 8-byte pointers the header takes 32 bytes, the two terminators 16, the name 16 and each
  // address 12. That makes 1036 bytes for 81 addresses and 1048 for 82, so the largest that fits
  // 1040 is 81.
  for (int n = 60; n <= 90; ++n) {
    if (PackHostRecord(Edge(n), fits.data(), 0) <= kRecordSize) largest = n;
  }
  ASSERT_GE(largest, 60);
  // Keeps largest + 1 inside the range just measured, so the next size up is known not to fit.
  ASSERT_LT(largest, 90);

  ExpectAnswer(fits, Await(ByName(Edge(largest).name.c_str(), fits)), Edge(largest), true);
  const Completion over = Await(ByName(Edge(largest + 1).name.c_str(), tooBig));
  EXPECT_EQ(over.error, win::WSAENOBUFS);
  // The length in a refused completion is the size the whole record needs, here 1048, so a program
  // can ask again with a buffer that large.
  EXPECT_EQ(static_cast<size_t>(over.length), PackHostRecord(Edge(largest + 1), tooBig.data(), 0));
  EXPECT_GT(static_cast<size_t>(over.length), kRecordSize);
  EXPECT_TRUE(tooBig.untouched());

  HostAnswer bigAnswer{"big.nw.test", {}, {}};
  // Far past the limit instead of just over it: 48 bytes of header and terminators, 12 of name and
  // 150 times 12 make 1860, which must be reported in full.
  for (int i = 1; i <= 150; ++i) bigAnswer.addresses.push_back(Addr(("127.0.3." + std::to_string(i)).c_str()));
  const Completion huge = Await(ByName("big.nw.test", big));
  EXPECT_EQ(huge.error, win::WSAENOBUFS);
  EXPECT_EQ(static_cast<size_t>(huge.length), PackHostRecord(bigAnswer, big.data(), 0));
  EXPECT_TRUE(big.untouched());
}

// A lookup of a name that never answers holds a pool thread until the
// resolver's time-out. Round after round, with one pool thread idle, such a
// lookup is asked for and a quick one right after it: the idle thread is
// woken for the slow one, and the quick one gets a thread of its own
// instead of waiting until some slow lookup ends. Whether the woken thread
// has taken its job by the time the quick one is asked for is the
// scheduler's choice, hence the rounds. Each round adds at most two
// threads, far fewer than the pool may have.
TEST_F(AsyncLookupTest, AQuickLookupNeverWaitsBehindSlowOnesWhileThePoolMayGrow) {
  NW_REQUIRE_TEST_NAMESPACE();
  constexpr std::size_t kRounds = 12;
  Record warm;
  // Once this is answered a pool thread has been started and has finished its job, so the first
  // round begins with a thread to wake.
  ASSERT_EQ(Await(ByName("target.nw.test", warm)).error, 0);
  std::vector<Record> slow(kRounds), quick(kRounds);
  std::vector<win::HANDLE> waiting;
  for (std::size_t round = 0; round < kRounds; ++round) {
    waiting.push_back(ByName("never.silent.nw.test", slow[round]));
    EXPECT_EQ(Await(ByName("nothing.nw.test", quick[round])).error, win::WSAHOST_NOT_FOUND);
    for (const win::HANDLE job : waiting) {
      // Checked while the slow lookups should still be waiting. Had the quick one queued behind
      // them, at least one would have completed first.
      ASSERT_FALSE(CompletionOf(job).has_value()) << "round " << round << ": the quick lookup waited";
    }
  }
  // Waiting here also keeps the slow buffers alive until their jobs have ended, as the vector is
  // destroyed when the test returns.
  for (const win::HANDLE job : waiting) EXPECT_EQ(Await(job).error, win::WSATRY_AGAIN);
}

// Far more lookups of a server that never answers than a fixed pool of
// threads would hold at once: a later lookup that the server does answer
// is still answered before any of them, and each of them once, with the
// resolver's time-out.
TEST_F(AsyncLookupTest, ADeadServersManyLookupsNeverHoldBackALaterAnswer) {
  NW_REQUIRE_TEST_NAMESPACE();
  constexpr std::size_t kSilent = 100;
  std::vector<Record> silent(kSilent);
  std::vector<win::HANDLE> waiting;
  for (std::size_t i = 0; i < kSilent; ++i) {
    // Each lookup gets its own name, so no two of them could be served by one shared question.
    const std::string name = "never-" + std::to_string(i) + ".silent.nw.test";
    waiting.push_back(ByName(name.c_str(), silent[i]));
    ASSERT_NE(waiting.back(), 0) << win::WSAGetLastError();
  }
  Record answered;
  ExpectAnswer(answered, Await(ByName("target.nw.test", answered)),
               HostAnswer{"target.nw.test", {}, {Addr("127.0.1.10")}});
  for (const win::HANDLE job : waiting) ASSERT_FALSE(CompletionOf(job).has_value()) << "the answer waited";
  for (const win::HANDLE job : waiting) {
    EXPECT_EQ(Await(job).error, win::WSATRY_AGAIN);
    EXPECT_EQ(DeliveriesOf(job), 1);
  }
}

// Hundreds of lookups in flight at once, each its own question, forward
// and reverse: every one is answered exactly once, into its own buffer,
// with its own record -- none lost, repeated or crossed with another.
TEST_F(AsyncLookupTest, ManyLookupsInFlightAreEachAnsweredOnceWithTheirOwnRecord) {
  NW_REQUIRE_TEST_NAMESPACE();
  struct Asked {
    win::HANDLE job;
    HostAnswer expected;
    bool reverse;
  };
  std::vector<HostAnswer> questions;
  // Four copies of 21 sizes, each asked once forward and three times in reverse, make 4 * 21 * 4 =
  // 336 lookups. The copies put equal questions in flight together, and each must still get its
  // own answer.
  for (int copy = 0; copy < 4; ++copy) {
    for (int n = 60; n <= 80; ++n) {
      const HostAnswer forward = Edge(n);
      questions.push_back(forward);
      for (const std::size_t i : {std::size_t{0}, forward.addresses.size() / 2, forward.addresses.size() - 1})
        questions.push_back(HostAnswer{forward.name, {}, {forward.addresses[i]}});
    }
  }
  std::vector<Record> records(questions.size());
  std::vector<Asked> asked;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const HostAnswer& q = questions[i];
    // One address marks a reverse question. This holds only because the forward ones have at least
    // 60.
    const bool reverse = q.addresses.size() == 1;
    const win::HANDLE job =
        reverse ? win::WSAAsyncGetHostByAddr(window_.hwnd(), kDnsMsg, reinterpret_cast<const char*>(&q.addresses[0]),
                                             4, win::WS_AF_INET, records[i].data(), kRecordSize)
                : ByName(q.name.c_str(), records[i]);
    ASSERT_NE(job, 0) << "refused after " << i << " with error " << win::WSAGetLastError();
    asked.push_back({job, q, reverse});
  }
  ASSERT_TRUE(PumpUntil(
      [&] { return std::all_of(asked.begin(), asked.end(), [&](const Asked& a) { return CompletionOf(a.job); }); },
      std::chrono::seconds(30)));
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const Asked& a = asked[i];
    EXPECT_EQ(DeliveriesOf(a.job), 1) << a.expected.name;
    if (!a.reverse) {
      // Address lists this long may come back in another order, so both sides are sorted before
      // they are compared.
      ExpectAnswer(records[i], *CompletionOf(a.job), a.expected, true);
      continue;
    }
    EXPECT_EQ(CompletionOf(a.job)->error, 0) << a.expected.name;
    const Unpacked u = Unpack(records[i].data(), kRecordSize);
    EXPECT_EQ(u.answer.name, a.expected.name);
    EXPECT_EQ(u.answer.addresses, a.expected.addresses) << a.expected.name;
  }
}

// Many lookups in flight, quick and never answered, left in every way a
// program leaves them: cancelled, on a window that goes, started by a
// thread that ends. None of them is answered or touches its buffer, not
// even after a later never-answered lookup has had its time-out, and the
// ones kept are answered once each.
TEST_F(AsyncLookupTest, LookupsLeftInFlightAreNeverAnsweredLate) {
  NW_REQUIRE_TEST_NAMESPACE();
  constexpr std::size_t kEach = 60;
  // Even indexes give names that are answered, cycling through 60 to 80: 0 gives 60, 40 gives 80
  // and 42 gives 60 again. Odd indexes give names that only end with the time-out.
  const auto name = [](std::size_t i) {
    return i % 2 == 0 ? Edge(60 + static_cast<int>(i / 2 % 21)).name
                      : "left-" + std::to_string(i) + ".silent.nw.test";
  };
  std::vector<Record> kept(kEach), cancelled(kEach), orphaned(kEach), threads(kEach);
  std::vector<win::HANDLE> keptJobs, leftJobs;
  const win::HWND going = NewButton();
  for (std::size_t i = 0; i < kEach; ++i) {
    keptJobs.push_back(ByName(name(i).c_str(), kept[i]));
    const win::HANDLE cancel = ByName(name(i).c_str(), cancelled[i]);
    ASSERT_NE(cancel, 0);
    leftJobs.push_back(cancel);
    // Must directly follow the cancelled job's push. The list then alternates, with the cancelled
    // job of round i at index 2 * i, and the second cancelling loop depends on that.
    leftJobs.push_back(win::WSAAsyncGetHostByName(going, kDnsMsg, name(i).c_str(), orphaned[i].data(), kRecordSize));
    ASSERT_NE(leftJobs.back(), 0);
    // One in three is cancelled straight after its start and the rest only when all are started,
    // so cancelling meets jobs at different stages.
    if (i % 3 == 0) {
      EXPECT_EQ(win::WSACancelAsyncRequest(cancel), 0);
    }
  }
  for (std::size_t i = 0; i < kEach; ++i) {
    if (i % 3 != 0) {
      EXPECT_EQ(win::WSACancelAsyncRequest(leftJobs[2 * i]), 0);
    }
  }
  win::DestroyWindow(going);
  // The jobs name the main thread's window, which lives on, so only the end of the thread that
  // started them can be what abandons them. Joining at once makes it fine to fill the shared list
  // without a lock.
  std::thread([&] {
    for (std::size_t i = 0; i < kEach; ++i) {
      leftJobs.push_back(
          win::WSAAsyncGetHostByName(window_.hwnd(), kDnsMsg, name(i).c_str(), threads[i].data(), kRecordSize));
      EXPECT_NE(leftJobs.back(), 0) << win::WSAGetLastError();
    }
  }).join();
  Record later;
  EXPECT_EQ(Await(ByName("later.silent.nw.test", later)).error, win::WSATRY_AGAIN);
  // The kept jobs have to be finished before their buffers and deliveries are inspected, and their
  // answers may already be in the log by now.
  for (const win::HANDLE job : keptJobs) Await(job);
  PumpFor(std::chrono::milliseconds(200));
  for (std::size_t i = 0; i < kEach; ++i) {
    EXPECT_EQ(DeliveriesOf(keptJobs[i]), 1) << name(i);
    // Even indexes asked for names with an answer, odd ones for names whose server stays silent.
    EXPECT_EQ(CompletionOf(keptJobs[i])->error, i % 2 == 0 ? 0 : win::WSATRY_AGAIN) << name(i);
    EXPECT_TRUE(cancelled[i].untouched()) << name(i);
    EXPECT_TRUE(orphaned[i].untouched()) << name(i);
    EXPECT_TRUE(threads[i].untouched()) << name(i);
  }
  for (const win::HANDLE job : leftJobs) EXPECT_EQ(DeliveriesOf(job), 0) << "job " << job;
}

TEST_F(AsyncLookupTest, AnAnswerThatFillsTheBufferExactlyFits) {
  NW_REQUIRE_TEST_NAMESPACE();
  HostAnswer exact{"exactly1040.nw.test", {}, {}};
  // With 8-byte pointers the sum is 32 for the header, 16 for the terminators, 20 for the name
  // with its zero byte and 81 * 12 = 972, exactly 1040. Another name length or address count would
  // miss the boundary.
  for (int i = 1; i <= 81; ++i) exact.addresses.push_back(Addr(("127.81.1." + std::to_string(i)).c_str()));
  Record r;
  ASSERT_EQ(PackHostRecord(exact, r.data(), 0), kRecordSize) << "the zone's name no longer fills this buffer";
  ExpectAnswer(r, Await(ByName("exactly1040.nw.test", r)), exact, true);
}

// Below the descriptor limit every lookup of a burst is taken and answered,
// however many wait for a pool thread.
TEST_F(AsyncLookupTest, ABurstBelowTheDescriptorLimitIsQueuedWhole) {
  NW_REQUIRE_TEST_NAMESPACE();
  constexpr int kTries = 1000;
  const nwtest::DescriptorLimit raised(4096);
  if (!raised.Set()) GTEST_SKIP() << "the hard descriptor limit is below 4096";
  std::vector<Record> records(kTries);
  std::vector<win::HANDLE> started;
  for (Record& r : records) {
    const win::HANDLE job = ByName("multi.nw.test", r);
    ASSERT_NE(job, 0) << "refused after " << started.size() << " with error " << win::WSAGetLastError();
    started.push_back(job);
  }
  // Counts all lookup messages in one pass over the log. Asking CompletionOf for each of 1000 jobs
  // at each pump step would scan the log a thousand times over.
  const auto answers = [] {
    return std::count_if(tlsLog.seen.begin(), tlsLog.seen.end(), [](const Delivered& d) { return d.msg == kDnsMsg; });
  };
  ASSERT_TRUE(PumpUntil([&] { return answers() >= kTries; }, std::chrono::seconds(30))) << answers() << " answered";
  for (const win::HANDLE job : started) {
    // The total alone could hide a job answered twice beside one never answered, so each handle is
    // checked by itself.
    EXPECT_EQ(DeliveriesOf(job), 1);
    EXPECT_EQ(CompletionOf(job)->error, 0);
  }
}

// The outstanding jobs are bounded by the descriptor limit: a burst beyond
// it is refused in part, one below it is queued whole.
TEST_F(AsyncLookupTest, TooManyOutstandingLookupsAreRefusedAndTheRestAnswered) {
  NW_REQUIRE_TEST_NAMESPACE();
  // With a limit of 300, at most 300 of the 400 lookups may be taken, so at least 100 must be
  // refused.
  constexpr int kTries = 400;
  constexpr rlim_t kLimit = 300;
  std::vector<Record> records(kTries);
  std::vector<win::HANDLE> started;
  int refused = 0;
  {
    // The inner block ends this guard's life before the answers are awaited and before the last
    // lookup is tried.
    const nwtest::DescriptorLimit lowered(kLimit);
    ASSERT_TRUE(lowered.Set());
    for (Record& r : records) {
      const win::HANDLE job = ByName("multi.nw.test", r);
      if (job != 0) {
        started.push_back(job);
      } else {
        EXPECT_EQ(win::WSAGetLastError(), win::WSAENOBUFS);
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0) << "the pool took all " << kTries << " at once";
  EXPECT_LE(started.size(), kLimit);
  // Waits for the accepted jobs only. A refused one has no handle and gets no message.
  ASSERT_TRUE(PumpUntil([&] {
    for (const win::HANDLE job : started) {
      if (!CompletionOf(job)) return false;
    }
    return true;
  }));
  for (const win::HANDLE job : started) EXPECT_EQ(DeliveriesOf(job), 1);
  Record after;
  EXPECT_EQ(Await(ByName("multi.nw.test", after)).error, 0);  // room again
}

// ------------------------------------------------- the address look-up --

// An address record read as a careful reader would: (family, address text)
// per entry, and the first entry's name.
struct AddressEntries {
  std::string name;
  std::vector<std::pair<int, std::string>> entries;
  bool inside = true;
};

// Follows the chain of ai_next links from the start of the buffer. A null link ends the walk
// normally, while a link that leaves the buffer ends it and clears the flag as well.
AddressEntries ReadAddressRecord(const char* buf, size_t len) {
  AddressEntries out;
  const auto base = reinterpret_cast<uintptr_t>(buf);
  const auto inside = [&](const void* p, size_t size) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const bool ok = at >= base && at + size <= base + len;
    out.inside = out.inside && ok;
    return ok;
  };
  for (const char* at = buf; at != nullptr && inside(at, sizeof(win::ADDRINFOA));) {
    win::ADDRINFOA node;
    // Copied out, so the reader does not depend on how the node is aligned in the buffer.
    std::memcpy(&node, at, sizeof node);
    // Only the first entry's name is read, as getaddrinfo puts the canonical name there.
    if (at == buf && node.ai_canonname != nullptr && inside(node.ai_canonname, 1)) out.name = node.ai_canonname;
    // Stays empty when the family, length or pointer of an entry is wrong. The entry is still
    // added, so a malformed one shows up as a mismatch instead of vanishing.
    char text[win::WS_INET6_ADDRSTRLEN] = {};
    if (node.ai_family == win::WS_AF_INET6 && node.ai_addrlen == sizeof(win::SOCKADDR_IN6) &&
        inside(node.ai_addr, node.ai_addrlen)) {
      win::SOCKADDR_IN6 a;
      std::memcpy(&a, node.ai_addr, sizeof a);
      win::inet_ntop(win::WS_AF_INET6, a.sin6_addr.Byte, text, sizeof text);
    } else if (node.ai_family == win::WS_AF_INET && node.ai_addrlen == sizeof(win::SOCKADDR_IN) &&
               inside(node.ai_addr, node.ai_addrlen)) {
      win::SOCKADDR_IN a;
      std::memcpy(&a, node.ai_addr, sizeof a);
      win::inet_ntop(win::WS_AF_INET, &a.sin_addr.s_addr, text, sizeof text);
    }
    out.entries.emplace_back(node.ai_family, text);
    at = reinterpret_cast<const char*>(node.ai_next);
  }
  return out;
}

struct AddressLookupCase {
  const char* name;
  int family;
  int error;
  std::vector<std::pair<int, std::string>> entries;
};

void PrintTo(const AddressLookupCase& c, std::ostream* os) { *os << c.name << " family " << c.family; }

class AddressLookupTest : public AsyncLookupTest, public ::testing::WithParamInterface<AddressLookupCase> {};

TEST_P(AddressLookupTest, AnswersTheFamilysAddressesIPv6First) {
  NW_REQUIRE_TEST_NAMESPACE();
  const AddressLookupCase& c = GetParam();
  Record r;
  const Completion done =
      Await(win::WSAAsyncGetAddrInfo(window_.hwnd(), kDnsMsg, c.name, c.family, r.data(), kRecordSize));
  // Fatal, because after an unexpected error the buffer holds no record to walk.
  ASSERT_EQ(done.error, c.error);
  if (c.error != 0) return;
  const AddressEntries got = ReadAddressRecord(r.data(), kRecordSize);
  EXPECT_TRUE(got.inside);
  EXPECT_EQ(got.name, c.name);
  // Compared in order, so an IPv4 address ahead of the IPv6 one fails the case.
  EXPECT_EQ(got.entries, c.entries);
  EXPECT_LE(static_cast<size_t>(done.length), kRecordSize);
}

// The family 23 is Winsock's number for IPv6, where Linux uses 10, so these rows also show that
// the record carries Winsock values. Tests are named by index because dual.nw.test occurs more
// than once.
INSTANTIATE_TEST_SUITE_P(
    Names, AddressLookupTest,
    ::testing::Values(
        AddressLookupCase{"dual.nw.test", win::WS_AF_UNSPEC, 0, {{23, "::1"}, {2, "127.0.0.1"}}},
        AddressLookupCase{"dual.nw.test", win::WS_AF_INET6, 0, {{23, "::1"}}},
        AddressLookupCase{"dual.nw.test", win::WS_AF_INET, 0, {{2, "127.0.0.1"}}},
        AddressLookupCase{"multi.nw.test", win::WS_AF_UNSPEC, 0,
                          {{2, "127.0.1.1"}, {2, "127.0.1.2"}, {2, "127.0.1.3"}}},
        AddressLookupCase{"target.nw.test", win::WS_AF_INET6, win::WSANO_DATA, {}},
        AddressLookupCase{"nothing.nw.test", win::WS_AF_UNSPEC, win::WSAHOST_NOT_FOUND, {}}),
    [](const auto& testInfo) { return std::to_string(testInfo.index); });

TEST_F(AsyncLookupTest, TheReverseAddressLookUpNamesAnIPv6Address) {
  NW_REQUIRE_TEST_NAMESPACE();
  Record r;
  win::SOCKADDR_IN6 loopback{};
  loopback.sin6_family = win::WS_AF_INET6;
  // The other fifteen bytes are zero from the initialisation, so setting the last one gives ::1.
  loopback.sin6_addr.Byte[15] = 1;
  const Completion done = Await(win::WSAAsyncGetNameInfo(window_.hwnd(), kDnsMsg,
                                                         reinterpret_cast<const win::SOCKADDR*>(&loopback),
                                                         sizeof loopback, r.data(), kRecordSize));
  ASSERT_EQ(done.error, 0);
  const AddressEntries got = ReadAddressRecord(r.data(), kRecordSize);
  // Checks that there is a name but not which, so the test does not depend on what the loopback
  // address is called.
  EXPECT_FALSE(got.name.empty());
  EXPECT_EQ(got.entries, (std::vector<std::pair<int, std::string>>{{23, "::1"}}));
}

TEST_F(AsyncLookupTest, TheAddressLookUpRefusesWhatItCannotAsk) {
  Record r;
  // 17 is neither of the two IP families nor the unspecified one, so the start is refused and no
  // job exists.
  EXPECT_EQ(win::WSAAsyncGetAddrInfo(window_.hwnd(), kDnsMsg, "dual.nw.test", 17, r.data(), kRecordSize), 0);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEAFNOSUPPORT);
  EXPECT_EQ(win::WSAAsyncGetAddrInfo(window_.hwnd(), kDnsMsg, nullptr, 0, r.data(), kRecordSize), 0);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  win::SOCKADDR_IN6 a{};
  a.sin6_family = win::WS_AF_INET6;
  // 16 bytes is the size of an IPv4 socket address, too short for the IPv6 family set in it, and
  // the length must be refused before anything is looked up.
  EXPECT_EQ(win::WSAAsyncGetNameInfo(window_.hwnd(), kDnsMsg, reinterpret_cast<const win::SOCKADDR*>(&a), 16,
                                     r.data(), kRecordSize),
            0);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

// An answer that does not fit is refused as a host record's is, and
// nothing is written.
TEST_F(AsyncLookupTest, AnAddressAnswerThatDoesNotFitIsNoBufferSpace) {
  NW_REQUIRE_TEST_NAMESPACE();
  Record r;
  std::memset(r.data(), kUntouched, kRecordSize);
  // The call is told of 64 bytes while the buffer behind it is much larger, so a write past the
  // stated end would land in the record and be found by the last check.
  const Completion done =
      Await(win::WSAAsyncGetAddrInfo(window_.hwnd(), kDnsMsg, "multi.nw.test", win::WS_AF_UNSPEC, r.data(), 64));
  EXPECT_EQ(done.error, win::WSAENOBUFS);
  EXPECT_GT(done.length, 64);
  EXPECT_TRUE(Untouched(r.data(), 0, kRecordSize));
}

}  // namespace
