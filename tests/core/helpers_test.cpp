/*
 * Checks the free helper functions of the core layer against tables of inputs and expected
 * results: splitting words, telling addresses from names, turning service text into a port,
 * clearing variants and finding the local host's address. The plain conversions need no setup.
 * Service names are looked up with a session object alive, and the local host tests get one from
 * their fixture, which also clears injected platform failures around each test. The last test
 * posts a message before the lookup, so that its handler runs in the middle of it.
 */
#include "core/Helpers.h"

#include "core/MessageHooks.h"
#include "core/Session.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwWinsockInfo.h"
#include "norvane5/nwhWnd.h"
#include "platform/fault.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(Helpers, WordAndByteHalves) {
  struct Case {
    int32_t value;
    int16_t hi, lo;
  };
  // Both halves are signed 16-bit values. 65535 is 0x0000FFFF: its low word 0xFFFF reads as -1,
  // while the high word stays 0 and takes no borrow from that sign.
  const Case words[] = {
      {0, 0, 0},
      {65535, 0, -1},
      {0x00010002, 1, 2},
      {static_cast<int32_t>(0x80000000u), -32768, 0},
      {static_cast<int32_t>(0xFFFF7FFFu), -1, 32767},
      {static_cast<int32_t>(0x27110001u), 10001, 1},  // an error code above a read event
      {-1, -1, -1},
  };
  for (const Case& c : words) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(nw::HiWord(c.value), c.hi);
    EXPECT_EQ(nw::LoWord(c.value), c.lo);
  }
  struct ByteCase {
    // Unlike the word halves, the bytes are unsigned: 0x7F80 gives a low byte of 128, not -128.
    // The word is kept unsigned too, since 0x8101 would not fit an int16_t in a braced list; the
    // cast comes at the call.
    uint16_t word;
    uint8_t lo, hi;
  };
  const ByteCase bytes[] = {
      {0x0101, 1, 1}, {0x0201, 1, 2}, {0x00FF, 255, 0}, {0x7F80, 0x80, 0x7F},
      {0x8101, 1, 0x81}, {0xFFFF, 255, 255}, {0x8000, 0, 0x80},
  };
  for (const ByteCase& c : bytes) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(nw::LoByte(static_cast<int16_t>(c.word)), c.lo);
    EXPECT_EQ(nw::HiByte(static_cast<int16_t>(c.word)), c.hi);
  }
}

// The address helpers answer exactly what inet_addr says, except that an
// empty text is never dotted and the broadcast address is taken for a name.
TEST(Helpers, DottedTextAgainstHostNames) {
  struct Case {
    const char* text;
    bool dotted;
  };
  const Case cases[] = {
      {"", false},
      {"10.1.2.3", true},
      {"127.0.0.1", true},
      {"0.0.0.0", true},
      {"255.255.255.254", true},
      {"255.255.255.255", false},
      {"host.example", false},
      {"localhost", false},
      {"1.2.3.256", false},
      {"1.2.3.4.5", false},
      {"1..2.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nw::IsDottedIP(c.text), c.dotted);
    // The two answers are opposites only for text that is not empty, so the empty case is checked
    // apart, after the loop.
    if (*c.text != '\0') {
      EXPECT_EQ(nw::IsHostName(c.text), !c.dotted);
    }
  }
  // Whatever the platform does with an empty text decides IsHostName.
  EXPECT_EQ(nw::IsHostName(""), win::inet_addr("") == win::WS_INADDR_NONE);
  // A zero character inside is never part of an address.
  const std::string hidden("10.1.2.3\0.example", 17);
  EXPECT_FALSE(nw::IsDottedIP(hidden));
  EXPECT_TRUE(nw::IsHostName(hidden));
}

TEST(Helpers, AddressToTextReadsTheBytesInMemoryOrder) {
  struct Case {
    uint8_t bytes[4];
    const char* text;
  };
  const Case cases[] = {
      {{127, 0, 0, 1}, "127.0.0.1"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{10, 200, 3, 44}, "10.200.3.44"},
      {{255, 255, 255, 255}, "255.255.255.255"},
  };
  for (const Case& c : cases) {
    uint32_t address;
    // Copying the bytes, rather than writing the address as a number, keeps the case the same
    // whatever the machine's byte order: the first byte in memory is the first one printed.
    std::memcpy(&address, c.bytes, 4);
    EXPECT_EQ(nw::AddressToText(address), c.text);
  }
}

// Fractions round to the nearest whole number and halves to the even one: 2.5 gives 2, 3.5 gives
// 4, and 25e-1 is 2.5 again and gives 2. The result is not limited to valid ports, so -5 and 70000
// come back as they are and a caller has to check the range itself.
TEST(Helpers, NumericPortTexts) {
  struct Case {
    const char* text;
    int32_t port;
  };
  const Case cases[] = {
      {"80", 80},          {" 21 ", 21},        {"\t8080\t", 8080},  {"0", 0},
      {"-5", -5},          {"+7", 7},           {"70000", 70000},    {"2.5", 2},
      {"3.5", 4},          {"-2.5", -2},        {"0.5", 0},          {"1.5", 2},
      {"2.51", 3},         {"5.", 5},           {".5", 0},           {"1e3", 1000},
      {"2.5E1", 25},       {"25e-1", 2},        {"1e-400", 0},       {"0e999999999", 0},
      {"2147483647", INT32_MAX},                {"-2147483648", INT32_MIN},
      {"-2147483648.5", INT32_MIN},             {"000000000000000000000000443", 443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nw::PortFromService(c.text, "TCP"), c.port);
  }
}

// The range applies to the rounded value. 2147483647.5 would round to the even 2147483648 and
// overflows, whereas -2147483648.5 in the table above rounds to -2147483648 and still fits.
TEST(Helpers, NumbersOutsideThe32BitRangeRaiseOverflow) {
  for (const char* text : {"1e20", "2147483648", "-2147483649", "2147483647.5", "1e400",
                           "99999999999999999999", " -3e10 "}) {
    SCOPED_TRACE(text);
    try {
      nw::PortFromService(text, "TCP");
      ADD_FAILURE() << "no error raised";
    } catch (const nw::RuntimeError& e) {
      EXPECT_EQ(e.Number(), nw::RuntimeError::Overflow);
    }
  }
}

// Service names come from the test namespace's own services file
// (tests/netns/services); dircproxy is an entry above 32767 that exists for
// TCP only.
TEST(Helpers, ServiceNamesAndTextsThatAreNotNumbers) {
  NW_REQUIRE_TEST_NAMESPACE();
  auto info = nwWinsockInfo::New();  // the database calls need the session
  struct Case {
    const char* text;
    const char* protocol;
    int32_t port;
  };
  const Case cases[] = {
      {"", "TCP", -1},
      {"ftp", "TCP", 21},
      {"auth", "TCP", 113},
      {"domain", "UDP", 53},
      {"dircproxy", "TCP", 57000},
      {"auth", "UDP", -1},
      {"no-such-service-here", "TCP", -1},
      {"0x50", "TCP", -1},  // no hexadecimal numbers: looked up as a name
      {"1,000", "TCP", -1},
      {"8 0", "TCP", -1},
      {"e5", "TCP", -1},
      {".", "TCP", -1},
      {"-", "TCP", -1},
      {"5e", "TCP", -1},
      {"   ", "TCP", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "/" + c.protocol);
    // A port above 32767 must come back positive: 57000 read as a signed 16-bit number would be
    // -8536.
    EXPECT_EQ(nw::PortFromService(c.text, c.protocol), c.port);
  }
  // Cut at the zero, this text would be the known name ftp and give 21.
  EXPECT_EQ(nw::PortFromService(std::string("ftp\0x", 5), "TCP"), -1);
}

TEST(Helpers, ClearDataEmptiesTextAndBytesOnly) {
  nw::Variant text = std::string("abc");
  nw::ClearData(text);
  EXPECT_EQ(std::get<std::string>(text), "");

  for (const nw::ByteArray& bytes : {nw::ByteArray{1, 2, 3}, nw::ByteArray{}}) {
    nw::Variant data = bytes;
    nw::ClearData(data);
    // Cleared bytes become one zero element, not an array without elements, even when there were
    // none before.
    EXPECT_EQ(std::get<nw::ByteArray>(data), nw::ByteArray{0});
  }

  nw::Variant number = int32_t{5};
  nw::ClearData(number);
  // std::get throws if the variant holds another type, so this checks that the type is kept as
  // well as the value.
  EXPECT_EQ(std::get<int32_t>(number), 5);
  nw::Variant flag = nw::Boolean(true);
  nw::ClearData(flag);
  EXPECT_EQ(std::get<nw::Boolean>(flag), nw::Boolean(true));
  nw::Variant empty;
  nw::ClearData(empty);
  EXPECT_TRUE(std::holds_alternative<nw::Empty>(empty));
}

TEST(Helpers, IsArrayEmpty) {
  EXPECT_TRUE(nw::IsArrayEmpty({}));
  // One zero byte counts as content, so an array that ClearData has reset is not empty by this
  // test.
  EXPECT_FALSE(nw::IsArrayEmpty({0}));
}

class LocalHost : public testing::Test {
 protected:
  // An injected failure waits for the next call of its function; one left over from another test
  // would strike here.
  void SetUp() override { win::fault::Reset(); }
  void TearDown() override { win::fault::Reset(); }
  std::shared_ptr<nwWinsockInfo> session_ = nwWinsockInfo::New();
};

TEST_F(LocalHost, MachineNameIsTheSystemHostName) {
  // The last byte is kept out of the call and stays zero, so the name is terminated even if it was
  // cut to fit.
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(nw::LocalMachineName(), name);
  win::fault::FailNext("gethostname");
  EXPECT_EQ(nw::LocalMachineName(), "Unknown");
}

TEST_F(LocalHost, AnUnresolvedNameGivesUnknown) {
  win::fault::FailNext("gethostbyname");
  EXPECT_EQ(nw::LocalHostIP(), "Unknown");
}

// A message handled during the lookup's DoEvents may make a lookup of its
// own; the answer is still the first address of the local name.
class LookupDuringMessages : public nwSubclass {
 public:
  int32_t WindowProc(int32_t, int32_t, int32_t, int32_t) override {
    ++calls;
    // The platform may reuse one result area for each lookup on a thread, so this call can
    // overwrite the answer the interrupted lookup is still reading.
    win::gethostbyname("192.0.2.55");
    return 0;
  }
  int calls = 0;
};

TEST_F(LocalHost, AddressIsTheFirstOfTheLocalNameEvenWhenAHandlerLooksUp) {
  const win::HOSTENT* host = win::gethostbyname(nw::LocalMachineName().c_str());
  if (host == nullptr) GTEST_SKIP() << "the local host name does not resolve here";
  ASSERT_EQ(host->h_length, 4);
  uint32_t first;
  // Copied out at once, because the later lookups may overwrite what host points to.
  std::memcpy(&first, host->h_addr_list[0], 4);
  const std::string expected = nw::AddressToText(first);
  // If the local name had the handler's address, a wrong answer could not be told from the right
  // one.
  ASSERT_NE(expected, "192.0.2.55");

  auto handler = std::make_shared<LookupDuringMessages>();
  const int32_t hwnd = nw::NotifyHandle();
  constexpr int32_t kMessage = 0x5123;
  nw::SubscribeMessage(handler, hwnd, kMessage);
  // Posted, not sent: the message stays queued until LocalHostIP handles messages, and the count
  // of 1 below proves that the handler ran during that call.
  ASSERT_TRUE(win::PostMessageA(hwnd, kMessage, 0, 0));
  EXPECT_EQ(nw::LocalHostIP(), expected);
  EXPECT_EQ(handler->calls, 1);
  nw::UnsubscribeMessage(handler.get(), hwnd, kMessage);
}

}  // namespace
