// The one table from Linux codes to Winsock numbers, written here from what
// each code means: a Linux errno and the Winsock number of the same
// condition (Winsock numbers its BSD-derived errors 10000 + the BSD errno),
// and the resolver's h_errno codes beside Winsock's 11001 to 11004.
#include "platform/errors.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Drives two value-parameterized suites from constant tables; a row pairs an input code with the
// number expected back and a phrase shown when the row fails. One suite feeds WsaFromErrno, the
// other WsaFromResolver, and the tables stay apart because the two sets of codes overlap as plain
// integers. A last test sets errno itself and reads the outcome through WSAGetLastError, so it
// covers the path a failing call takes.
struct Row {
  int code;
  int winsock;
  const char* meaning;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in Row's namespace.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.meaning; }

// Several codes share one number, so the mapping cannot be run backwards: EBADF and ENOTSOCK both
// give 10038. The closing rows pin the fallback, where an unlisted errno such as EIO gives 10050,
// the same as ENETDOWN.
constexpr Row kErrnoRows[] = {
    {EINTR, 10004, "interrupted call"},
    {EBADF, 10038, "not a socket (a bad descriptor is no socket either)"},
    {ENOTSOCK, 10038, "not a socket"},
    {EACCES, 10013, "permission denied"},
    {EPERM, 10013, "operation not permitted: denied as well"},
    {EFAULT, 10014, "bad address"},
    {EINVAL, 10022, "invalid argument"},
    {EMFILE, 10024, "too many open files"},
    {ENFILE, 10024, "the system's table is full: too many open files too"},
    {EAGAIN, 10035, "would block"},
    {EINPROGRESS, 10035, "a non-blocking connect under way: would block"},
    {EALREADY, 10037, "operation already in progress"},
    {EDESTADDRREQ, 10039, "destination address required"},
    {EMSGSIZE, 10040, "message too long"},
    {EPROTOTYPE, 10041, "wrong protocol type for socket"},
    {ENOPROTOOPT, 10042, "bad protocol option"},
    {EPROTONOSUPPORT, 10043, "protocol not supported"},
    {ESOCKTNOSUPPORT, 10044, "socket type not supported"},
    {EOPNOTSUPP, 10045, "operation not supported"},
    {EPFNOSUPPORT, 10046, "protocol family not supported"},
    {EAFNOSUPPORT, 10047, "address family not supported"},
    {EADDRINUSE, 10048, "address already in use"},
    {EADDRNOTAVAIL, 10049, "cannot assign requested address"},
    {ENETDOWN, 10050, "network is down"},
    {ENETUNREACH, 10051, "network is unreachable"},
    {ENETRESET, 10052, "network dropped connection on reset"},
    {ECONNABORTED, 10053, "software caused connection abort"},
    {ECONNRESET, 10054, "connection reset by peer"},
    {ENOBUFS, 10055, "no buffer space available"},
    {ENOMEM, 10055, "out of memory: no buffer space"},
    {EISCONN, 10056, "socket is already connected"},
    {ENOTCONN, 10057, "socket is not connected"},
    {EPIPE, 10058, "the sending side is shut down"},
    {ESHUTDOWN, 10058, "cannot send after socket shutdown"},
    {ETOOMANYREFS, 10059, "too many references"},
    {ETIMEDOUT, 10060, "connection timed out"},
    {ECONNREFUSED, 10061, "connection refused"},
    {ELOOP, 10062, "too many levels of symbolic links"},
    {ENAMETOOLONG, 10063, "name too long"},
    {EHOSTDOWN, 10064, "host is down"},
    {EHOSTUNREACH, 10065, "no route to host"},
    {0, 0, "no error stays no error"},
    {EIO, 10050, "an errno outside the table: the network subsystem failed"},
    {ENOENT, 10050, "another errno outside the table"},
};

// On Linux the integer 1 is HOST_NOT_FOUND here and EPERM above, so it must give 11001 through one
// converter and 10013 through the other. NETDB_INTERNAL is -1 and tries the fallback with a
// negative code.
constexpr Row kResolverRows[] = {
    {HOST_NOT_FOUND, 11001, "authoritative answer: host not found"},
    {TRY_AGAIN, 11002, "non-authoritative: host not found, or server failure; try again"},
    {NO_RECOVERY, 11003, "non-recoverable error"},
    {NO_DATA, 11004, "valid name, no data record of the requested type"},
    {0, 0, "no error stays no error"},
    {NETDB_INTERNAL, 11003, "a resolver code outside the table: non-recoverable"},
};

class ErrnoTable : public ::testing::TestWithParam<Row> {};
class ResolverTable : public ::testing::TestWithParam<Row> {};

TEST_P(ErrnoTable, GivesTheWinsockNumberOfTheSameCondition) {
  EXPECT_EQ(win::detail::WsaFromErrno(GetParam().code), GetParam().winsock);
}

TEST_P(ResolverTable, GivesTheWinsockNumberOfTheSameCondition) {
  EXPECT_EQ(win::detail::WsaFromResolver(GetParam().code), GetParam().winsock);
}

// Each row becomes a test of its own, so one wrong mapping does not hide the rows after it.
INSTANTIATE_TEST_SUITE_P(Errors, ErrnoTable, ::testing::ValuesIn(kErrnoRows));
INSTANTIATE_TEST_SUITE_P(Errors, ResolverTable, ::testing::ValuesIn(kResolverRows));

// A failing call leaves the mapped number as the thread's last error.
TEST(LastError, FailErrnoStoresTheMappedNumber) {
  // FailErrno takes no argument and works from errno, so no call that might change errno may come
  // between these two lines.
  errno = EHOSTUNREACH;
  EXPECT_EQ(win::detail::FailErrno(), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), 10065);
  // Puts the thread's last error back to 0 for whatever test runs next on this thread.
  win::WSASetLastError(0);
}

}  // namespace
