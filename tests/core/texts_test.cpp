#include "core/Texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct TextCase {
  int32_t code;
  const char* winsock;
  const char* icmp;
};

// Rows picked where the two tables overlap, where one of them has a gap,
// and at the capitalisation that callers compare against.
const TextCase kCases[] = {
    {0, "No Error", "Success"},
    {-1, "Unknown Error", "Bad IP"},
    {500, "Unknown Error", "Timeout"},
    {10004, "Interrupted system call", "Error unknown"},
    {10013, "Permission Denied", "Error unknown"},
    {10014, "Bad Address", "Error unknown"},
    {10022, "Invalid Argument", "Error unknown"},
    {10035, "Operation would block", "Error unknown"},
    {10047, "Address family not supported by protocol family", "Error unknown"},
    {10049, "Can not assign requested address", "Error unknown"},
    {10058, "Can't send after socket shutdown", "Error unknown"},
    {10059, "Too many references: can't splice", "Error unknown"},
    {10060, "Connection timed out", "Error unknown"},
    {10061, "Connection refused", "Error unknown"},
    {10071, "Too many levels of remote in path", "Error unknown"},
    {10072, "Unknown Error", "Error unknown"},
    {10090, "Unknown Error", "Error unknown"},
    {10091, "Network subsystem is unusable", "Error unknown"},
    {10092, "Winsock cannot support this application", "Error unknown"},
    {10093, "Winsock not started", "Error unknown"},
    {10094, "Unknown Error", "Error unknown"},
    {10101, "Disconnect", "Error unknown"},
    {11000, "Unknown Error", "Error unknown"},
    {11001, "Host not found", "Buffer too small"},
    {11002, "[Nonauthoritative] Host not found", "Destination net unreachable"},
    {11003, "Nonrecoverable error", "Destination host unreachable"},
    {11004, "Valid name, no data record of requested type", "Destination protocol unreachable"},
    {11005, "Unknown Error", "Destination port unreachable"},
    {11008, "Unknown Error", "Hardware Error"},
    {11013, "Unknown Error", "TTL expired transit"},
    {11020, "Unknown Error", "Spec mtu change"},
    {11021, "Unknown Error", "Mtu change"},
    {11023, "Unknown Error", "Address added"},
    {11024, "Unknown Error", "Error unknown"},
    {11050, "Unknown Error", "General failure"},
    {11051, "Unknown Error", "Error unknown"},
    {11255, "Unknown Error", "Pending"},
    {INT32_MIN, "Unknown Error", "Error unknown"},
    {INT32_MAX, "Unknown Error", "Error unknown"},
};

TEST(Texts, BothTablesGiveTheirTextOrTheirOwnDefault) {
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(nw::WinsockErrorText(c.code), c.winsock);
    EXPECT_EQ(nw::IcmpStatusText(c.code), c.icmp);
  }
}

// Every Winsock number the library reports of its own, or passes on, has a
// text of its own; every number between the rows falls to the default.
TEST(Texts, WinsockRowsAreExactlyTheListedNumbers) {
  const int32_t rows[] = {0,     10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037,
                          10038, 10039, 10040, 10041, 10042, 10043, 10044, 10045, 10046, 10047,
                          10048, 10049, 10050, 10051, 10052, 10053, 10054, 10055, 10056, 10057,
                          10058, 10059, 10060, 10061, 10062, 10063, 10064, 10065, 10066, 10067,
                          10068, 10069, 10070, 10071, 10091, 10092, 10093, 10101, 11001, 11002,
                          11003, 11004};
  int known = 0;
  for (int32_t code = -100; code <= 12000; ++code) {
    if (nw::WinsockErrorText(code) != "Unknown Error") ++known;
  }
  EXPECT_EQ(known, static_cast<int>(std::size(rows)));
  for (int32_t code : rows) EXPECT_NE(nw::WinsockErrorText(code), "Unknown Error") << code;
}

TEST(Texts, IcmpRowsAreExactlyTheListedStatuses) {
  int known = 0;
  for (int32_t code = -100; code <= 12000; ++code) {
    if (nw::IcmpStatusText(code) != "Error unknown") ++known;
  }
  // -1, 0, 500, 11001 to 11023, 11050, 11255.
  EXPECT_EQ(known, 3 + 23 + 2);
}

}  // namespace
