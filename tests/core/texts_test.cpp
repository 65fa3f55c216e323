/*
 * Pins down the two functions that turn a number into a text, one for Winsock errors and one for
 * ICMP statuses. A single list, kCases, gives both expected texts for each number, and the first
 * test compares them directly. The other two work the opposite way: they scan a range of numbers,
 * collect those that do not get the default text, and require exactly the numbers listed. A row
 * added to or dropped from either table therefore has to be matched in kCases and in the expected
 * row count.
 */
#include "core/Texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

// One number with what each function must return for it. The same number can mean different things
// to the two: 11001 is "Host not found" for Winsock and "Buffer too small" for ICMP.
struct TextCase {
  int32_t code;
  // "Unknown Error" here marks a number without a Winsock row; the tests below sort the cases by
  // it.
  const char* winsock;
  // The default on this side has its words the other way round, "Error unknown", so the two must
  // not be mixed up.
  const char* icmp;
};

// Every code either table has a text for, with both texts, plus numbers
// between the rows and at the ends of the range. Callers compare against
// these texts, capitalisation included, so each row is checked as it is.
const TextCase kCases[] = {
    {-1, "Unknown Error", "Bad IP"},
    {0, "No Error", "Success"},
    {500, "Unknown Error", "Timeout"},
    {10004, "Interrupted system call", "Error unknown"},
    {10009, "Bad file number", "Error unknown"},
    {10013, "Permission Denied", "Error unknown"},
    {10014, "Bad Address", "Error unknown"},
    {10022, "Invalid Argument", "Error unknown"},
    {10024, "Too many open files", "Error unknown"},
    {10035, "Operation would block", "Error unknown"},
    {10036, "Operation now in progress", "Error unknown"},
    {10037, "Operation already in progress", "Error unknown"},
    {10038, "Socket operation on nonsocket", "Error unknown"},
    {10039, "Destination address required", "Error unknown"},
    {10040, "Message too long", "Error unknown"},
    {10041, "Protocol wrong type for socket", "Error unknown"},
    {10042, "Protocol not available", "Error unknown"},
    {10043, "Protocol not supported", "Error unknown"},
    {10044, "Socket type not supported", "Error unknown"},
    {10045, "Operation not supported on socket", "Error unknown"},
    {10046, "Protocol family not supported", "Error unknown"},
    {10047, "Address family not supported by protocol family", "Error unknown"},
    {10048, "Address already in use", "Error unknown"},
    {10049, "Can not assign requested address", "Error unknown"},
    {10050, "Network is down", "Error unknown"},
    {10051, "Network is unreachable", "Error unknown"},
    {10052, "Network dropped connection", "Error unknown"},
    {10053, "Software caused connection abort", "Error unknown"},
    {10054, "Connection reset by peer", "Error unknown"},
    {10055, "No buffer space available", "Error unknown"},
    {10056, "Socket is already connected", "Error unknown"},
    {10057, "Socket is not connected", "Error unknown"},
    {10058, "Can't send after socket shutdown", "Error unknown"},
    {10059, "Too many references: can't splice", "Error unknown"},
    {10060, "Connection timed out", "Error unknown"},
    {10061, "Connection refused", "Error unknown"},
    {10062, "Too many levels of symbolic links", "Error unknown"},
    {10063, "File name too long", "Error unknown"},
    {10064, "Host is down", "Error unknown"},
    {10065, "No route to host", "Error unknown"},
    {10066, "Directory not empty", "Error unknown"},
    {10067, "Too many processes", "Error unknown"},
    {10068, "Too many users", "Error unknown"},
    {10069, "Disk quota exceeded", "Error unknown"},
    {10070, "Stale NFS file handle", "Error unknown"},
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
    {11006, "Unknown Error", "No resources"},
    {11007, "Unknown Error", "Bad option"},
    {11008, "Unknown Error", "Hardware Error"},
    {11009, "Unknown Error", "Packet too big"},
    {11010, "Unknown Error", "Request timed out"},
    {11011, "Unknown Error", "Bad request"},
    {11012, "Unknown Error", "Bad route"},
    {11013, "Unknown Error", "TTL expired transit"},
    {11014, "Unknown Error", "TTL expired reassembly"},
    {11015, "Unknown Error", "Parameter problem"},
    {11016, "Unknown Error", "Source quench"},
    {11017, "Unknown Error", "Option too big"},
    {11018, "Unknown Error", "Bad destination"},
    {11019, "Unknown Error", "Address deleted"},
    {11020, "Unknown Error", "Spec mtu change"},
    {11021, "Unknown Error", "Mtu change"},
    {11022, "Unknown Error", "Unloaded"},
    {11023, "Unknown Error", "Address added"},
    {11024, "Unknown Error", "Error unknown"},
    {11050, "Unknown Error", "General failure"},
    {11051, "Unknown Error", "Error unknown"},
    {11255, "Unknown Error", "Pending"},
    {INT32_MIN, "Unknown Error", "Error unknown"},
    {INT32_MAX, "Unknown Error", "Error unknown"},
};

// The only test that reaches INT32_MIN and INT32_MAX, which lie outside the scanned range.
TEST(Texts, BothTablesGiveTheirTextOrTheirOwnDefault) {
  for (const TextCase& c : kCases) {
    // Names the number in a failure message, since the texts alone repeat across many rows.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(nw::WinsockErrorText(c.code), c.winsock);
    EXPECT_EQ(nw::IcmpStatusText(c.code), c.icmp);
  }
}

// The codes in [-100, 12000] that have a text of their own in one table.
template <class TextOf>
std::set<int32_t> CodesWithAText(TextOf textOf, const std::string& fallback) {
  std::set<int32_t> codes;
  // Both ends are included, which makes 12101 lookups and leaves a margin around the lowest and
  // highest rows, -1 and 11255.
  for (int32_t code = -100; code <= 12000; ++code) {
    // A row whose text equals the default cannot be told from a missing one and is not collected.
    // The std::string on the right makes this a comparison of contents.
    if (textOf(code) != fallback) codes.insert(code);
  }
  return codes;
}

// No table has a row that the cases above do not name: every number
// between the rows falls to the default.
TEST(Texts, WinsockRowsAreExactlyTheListedNumbers) {
  // Built from the same cases as the direct comparison, so the expected numbers are kept in one
  // place.
  std::set<int32_t> listed;
  for (const TextCase& c : kCases) {
    // Without the std::string this would compare two addresses instead of two texts.
    if (std::string(c.winsock) != "Unknown Error") listed.insert(c.code);
  }
  // 0, six from 10004 to 10024, 37 from 10035 to 10071, three from 10091, 10101 and four from
  // 11001 make 52. The fixed number notices a row removed from the table and from kCases together,
  // which the comparison of sets would let through.
  EXPECT_EQ(listed.size(), 52u);
  // Equal sets rule out both an extra row in the table and a missing one.
  EXPECT_EQ(CodesWithAText(nw::WinsockErrorText, "Unknown Error"), listed);
}

TEST(Texts, IcmpRowsAreExactlyTheListedStatuses) {
  std::set<int32_t> listed;
  for (const TextCase& c : kCases) {
    // Each table is filtered by its own default: -1 is listed here as "Bad IP" but left out on the
    // Winsock side.
    if (std::string(c.icmp) != "Error unknown") listed.insert(c.code);
  }
  // -1, 0, 500, 11001 to 11023, 11050, 11255.
  EXPECT_EQ(listed.size(), 3u + 23u + 2u);
  // The fallback has to be the ICMP default; with the Winsock one nearly every number scanned
  // would count as a row.
  EXPECT_EQ(CodesWithAText(nw::IcmpStatusText, "Error unknown"), listed);
}

}  // namespace
