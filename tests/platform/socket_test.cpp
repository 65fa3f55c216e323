// Winsock start-up and the blocking socket calls, on loopback.

#include "SocketFixture.h"
#include "platform/errors.h"
#include "platform/fault.h"
#include "platform/win.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace nwtest;

// ---------------------------------------------------------------- start-up --

TEST(WinsockStartupTest, FillsTheRecordWithItsOwnFacts) {
  win::WSADATA data;
  // A junk fill rather than zeros, so a field that WSAStartup leaves unwritten shows up in the
  // checks below instead of passing as 0 or null.
  std::memset(&data, 0xAB, sizeof data);
  ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(data.wHighVersion, 0x0101);
  EXPECT_STREQ(data.szDescription, "norvane5 sockets on Linux");
  EXPECT_STREQ(data.szSystemStatus, "Running");
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The process's descriptor limit, capped at what a signed 16-bit field can hold: a limit of 1024
  // is reported as 1024, one of 1048576 as 32767.
  EXPECT_EQ(static_cast<uint16_t>(data.iMaxSockets), std::min<rlim_t>(limit.rlim_cur, 32767));
  // 65507 has the 16-bit field's top bit set: read unsigned it is whole.
  EXPECT_LT(data.iMaxUdpDg, 0);
  // The field is signed, so 65507 is held as 65507 - 65536 = -29; the cast back to unsigned gives
  // the whole value again.
  EXPECT_EQ(static_cast<uint16_t>(data.iMaxUdpDg), 65507);
  EXPECT_EQ(data.lpVendorInfo, nullptr);
  EXPECT_EQ(win::WSACleanup(), 0);
}

// One WSAStartup request and the value it must return; a result of 0 also means that a use is now
// held and must be given back.
struct VersionCase {
  // Becomes part of the generated test's name, so it has to be unique and keep to letters, digits
  // and underscores.
  const char* what;
  // Major version in the low byte, minor in the high byte: 0x0201 asks for 1.2, not 2.1.
  uint16_t requested;
  int result;
};

// googletest finds this by argument-dependent lookup and prints the case by its name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.what; }

// The test body makes its own start and expects WinsockStarted() to be false after a refusal, so
// no use may be left over from an earlier test in the process.
class WinsockVersionTest : public ::testing::TestWithParam<VersionCase> {};

// The highest version offered stays 1.1 whatever is asked for: a request for 2.2 succeeds and is
// still told 0x0101.
TEST_P(WinsockVersionTest, AcceptsOneOneAndAbove) {
  const VersionCase& c = GetParam();
  win::WSADATA data{};
  EXPECT_EQ(win::WSAStartup(c.requested, &data), c.result);
  EXPECT_EQ(data.wHighVersion, 0x0101);  // filled either way
  EXPECT_EQ(win::detail::WinsockStarted(), c.result == 0);
  // Only a successful start holds a use. A cleanup after a refused one would itself fail with
  // WSANOTINITIALISED.
  if (c.result == 0) {
    EXPECT_EQ(win::WSACleanup(), 0);
  }
}

// The cases sit on both sides of the 1.1 limit. 0x0100 is numerically larger than 0x0001 but means
// 0.1, so comparing the raw words would order the versions wrongly.
INSTANTIATE_TEST_SUITE_P(Versions, WinsockVersionTest,
                         ::testing::Values(VersionCase{"v0_0", 0x0000, win::WSAVERNOTSUPPORTED},
                                           VersionCase{"v0_1", 0x0100, win::WSAVERNOTSUPPORTED},
                                           VersionCase{"v1_0", 0x0001, win::WSAVERNOTSUPPORTED},
                                           VersionCase{"v1_1", 0x0101, 0}, VersionCase{"v1_2", 0x0201, 0},
                                           VersionCase{"v2_2", 0x0202, 0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.what); });

// Two starts make two uses: the first cleanup leaves one, under which a socket can still be made,
// and the second leaves none.
TEST(WinsockStartupTest, CountsUsesForTheWholeProcess) {
  win::WSADATA data{};
  ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  EXPECT_EQ(win::WSACleanup(), 0);
  {
    // The inner block ends this socket's life while a use is still held, ahead of the last
    // cleanup.
    Socket s = Socket::Tcp();  // still started
    EXPECT_TRUE(s.valid());
  }
  EXPECT_EQ(win::WSACleanup(), 0);
  EXPECT_EQ(win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP), win::INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
  // One cleanup more than there were starts is reported as an error, not ignored.
  EXPECT_EQ(win::WSACleanup(), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED);
}

// A record handed to the fault layer replaces the real facts, which lets a test show its caller
// values that this machine would not report.
TEST(WinsockStartupTest, CopiesAFedRecordInstead) {
  win::WSADATA fed{};
  fed.wVersion = 0x0101;
  fed.iMaxSockets = -1;
  // With no terminator in the field, a copy made with string functions would stop in the wrong
  // place; only a copy of the full record passes the comparison below.
  std::memset(fed.szDescription, 'd', sizeof fed.szDescription);  // no zero byte at all
  win::fault::FeedWsaData(fed);
  win::WSADATA data{};
  EXPECT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  // Taken back before the checks, so that later starts in this process report the real record
  // again.
  win::fault::ClearWsaData();
  EXPECT_EQ(std::memcmp(&data, &fed, sizeof data), 0);
  EXPECT_EQ(win::WSACleanup(), 0);
}

// Three ways to be refused: a forced failure with the default error, one with a chosen error, and
// a null record. None of them may count as a use.
TEST(WinsockStartupTest, AForcedOrRefusedStartLeavesItStopped) {
  win::WSADATA data{};
  // Without an error argument the forced start fails with WSASYSNOTREADY. The arming covers one
  // call, which is why it is repeated for the next start.
  win::fault::FailNext("WSAStartup");
  EXPECT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), win::WSASYSNOTREADY);
  win::fault::FailNext("WSAStartup", win::WSAEINVAL);
  EXPECT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), win::WSAEINVAL);
  EXPECT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, nullptr), win::WSAEFAULT);
  // Had one of the three failures added a use, this would be true and the single cleanup at the
  // end would not balance.
  EXPECT_FALSE(win::detail::WinsockStarted());
  EXPECT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);  // and the next one works
  EXPECT_EQ(win::WSACleanup(), 0);
}

// ------------------------------------------------------------- not started --

TEST(NotStartedTest, EverySocketAndDatabaseCallFailsWithNotInitialised) {
  // A real socket, made while Winsock ran: the calls must not reach it.
  win::WSADATA data{};
  ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  // A bare handle instead of the Socket wrapper, because it has to stay open across the cleanup
  // and is closed by hand after the restart.
  const win::SOCKET s = win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
  ASSERT_NE(s, win::INVALID_SOCKET);
  // Supplies a real window handle for the WSAAsync rows, so that a bad handle cannot be the reason
  // they fail.
  RecordingWindow window;
  ASSERT_EQ(win::WSACleanup(), 0);
  ASSERT_FALSE(win::detail::WinsockStarted());

  const auto a = Address(kLoopback, 9);
  char buf[16] = {};
  // Shared by the recvfrom, getpeername and getsockname rows. It holds the full record size, so
  // the length gives those calls no other reason to fail.
  int len = sizeof a;
  win::SOCKADDR_IN out{};
  auto* outRaw = reinterpret_cast<win::SOCKADDR*>(&out);
  uint32_t arg = 0;
  int32_t value = 1;
  int valueLen = sizeof value;
  const uint32_t address = kLoopback;
  // Each row makes one call with plausible arguments and answers true if it returned its own
  // failure value, which differs by call: SOCKET_ERROR, INVALID_SOCKET, a null pointer or a zero
  // task handle.
  const struct {
    const char* call;
    std::function<bool()> fails;
  } calls[] = {
      {"socket", [] { return win::socket(2, 1, 6) == win::INVALID_SOCKET; }},
      {"bind", [&] { return win::bind(s, Raw(a), sizeof a) == win::SOCKET_ERROR; }},
      {"listen", [&] { return win::listen(s, 1) == win::SOCKET_ERROR; }},
      {"accept", [&] { return win::accept(s, nullptr, nullptr) == win::INVALID_SOCKET; }},
      {"connect", [&] { return win::connect(s, Raw(a), sizeof a) == win::SOCKET_ERROR; }},
      {"send", [&] { return win::send(s, buf, 1, 0) == win::SOCKET_ERROR; }},
      {"recv", [&] { return win::recv(s, buf, 1, 0) == win::SOCKET_ERROR; }},
      {"sendto", [&] { return win::sendto(s, buf, 1, 0, Raw(a), sizeof a) == win::SOCKET_ERROR; }},
      {"recvfrom", [&] { return win::recvfrom(s, buf, 1, 0, outRaw, &len) == win::SOCKET_ERROR; }},
      {"ioctlsocket", [&] { return win::ioctlsocket(s, win::WS_FIONREAD, &arg) == win::SOCKET_ERROR; }},
      {"getpeername", [&] { return win::getpeername(s, outRaw, &len) == win::SOCKET_ERROR; }},
      {"getsockname", [&] { return win::getsockname(s, outRaw, &len) == win::SOCKET_ERROR; }},
      {"setsockopt",
       [&] {
         return win::setsockopt(s, win::WS_SOL_SOCKET, win::WS_SO_KEEPALIVE, reinterpret_cast<char*>(&value),
                                sizeof value) == win::SOCKET_ERROR;
       }},
      {"getsockopt",
       [&] {
         // valueLen is passed by address because getsockopt reads the room from it and writes the
         // used size back; setsockopt takes the size by value.
         return win::getsockopt(s, win::WS_SOL_SOCKET, win::WS_SO_KEEPALIVE, reinterpret_cast<char*>(&value),
                                &valueLen) == win::SOCKET_ERROR;
       }},
      {"shutdown", [&] { return win::shutdown(s, win::WS_SD_BOTH) == win::SOCKET_ERROR; }},
      {"closesocket", [&] { return win::closesocket(s) == win::SOCKET_ERROR; }},
      {"WSAAsyncSelect",
       [&] { return win::WSAAsyncSelect(s, window.hwnd(), kSocketMsg, win::FD_READ) == win::SOCKET_ERROR; }},
      {"gethostname", [&] { return win::gethostname(buf, sizeof buf) == win::SOCKET_ERROR; }},
      {"gethostbyname", [] { return win::gethostbyname("localhost") == nullptr; }},
      {"gethostbyaddr",
       [&] { return win::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, 2) == nullptr; }},
      {"getservbyname", [] { return win::getservbyname("ftp", "tcp") == nullptr; }},
      {"WSAAsyncGetHostByName",
       [&] { return win::WSAAsyncGetHostByName(window.hwnd(), 1, "localhost", buf, sizeof buf) == 0; }},
      {"WSAAsyncGetHostByAddr",
       [&] {
         return win::WSAAsyncGetHostByAddr(window.hwnd(), 1, reinterpret_cast<const char*>(&address), 4, 2, buf,
                                           sizeof buf) == 0;
       }},
      {"WSACancelAsyncRequest", [] { return win::WSACancelAsyncRequest(1) == win::SOCKET_ERROR; }},
  };
  for (const auto& c : calls) {
    // Cleared before each row, since otherwise the number left by the row before would satisfy the
    // check even if this call set none.
    win::WSASetLastError(0);
    EXPECT_TRUE(c.fails()) << c.call;
    EXPECT_EQ(win::WSAGetLastError(), win::WSANOTINITIALISED) << c.call;
  }

  // closesocket needs a started Winsock too, as its own row has just shown, so the handle can only
  // be given back after a new start.
  ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  // Success also proves that the closesocket row above did not close the handle behind its error.
  EXPECT_EQ(win::closesocket(s), 0);  // it was never touched
  EXPECT_EQ(win::WSACleanup(), 0);
}

// ------------------------------------------------------------ blocking TCP --

class BlockingSocketTest : public WinsockTest {};

// Follows one connection through its life: names on both ends, a message each way, then a half
// close seen by the other side.
TEST_F(BlockingSocketTest, RoundTripOnLoopback) {
  Socket listener = Listener();
  const uint16_t port = LocalPort(listener.get());
  ASSERT_NE(port, 0);
  Socket client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(client.get(), port), 0);

  win::SOCKADDR_IN peer{};
  int peerLen = sizeof peer;
  Socket server(win::accept(listener.get(), reinterpret_cast<win::SOCKADDR*>(&peer), &peerLen));
  ASSERT_TRUE(server.valid());
  // The length is in and out: it went in as the room available and comes back as the size of an
  // IPv4 address record.
  EXPECT_EQ(peerLen, 16);
  EXPECT_EQ(peer.sin_family, win::WS_AF_INET);
  // Compared without conversion, so kLoopback is already in network order; the port below has to
  // go through ntohs first.
  EXPECT_EQ(peer.sin_addr.s_addr, kLoopback);
  EXPECT_EQ(win::ntohs(peer.sin_port), LocalPort(client.get()));

  win::SOCKADDR_IN remote{};
  int remoteLen = sizeof remote;
  ASSERT_EQ(win::getpeername(client.get(), reinterpret_cast<win::SOCKADDR*>(&remote), &remoteLen), 0);
  EXPECT_EQ(win::ntohs(remote.sin_port), port);

  EXPECT_EQ(win::send(client.get(), "hello", 5, 0), 5);
  char buf[16] = {};
  EXPECT_EQ(win::recv(server.get(), buf, sizeof buf, 0), 5);
  // No terminator travels with the five bytes, so the string is built from the count.
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(win::send(server.get(), "back", 4, 0), 4);
  EXPECT_EQ(win::recv(client.get(), buf, sizeof buf, 0), 4);
  // The buffer is reused and now reads "backo", the last letter being left from "hello"; only the
  // four received bytes count.
  EXPECT_EQ(std::string(buf, 4), "back");

  // Closes one direction only. The client's recv then returns 0, the mark of an orderly end, and
  // not an error.
  EXPECT_EQ(win::shutdown(server.get(), win::WS_SD_SEND), 0);
  EXPECT_EQ(win::recv(client.get(), buf, sizeof buf, 0), 0);  // the peer's end
}

// Linux counts only up to an urgent byte that is not inline; at the mark the
// bytes behind it must still be counted, as a receive gets them.
TEST_F(BlockingSocketTest, TheCountOfWaitingBytesReachesPastAnUrgentByte) {
  // The stream is built as "ab", an urgent "!", then "cd": five bytes sent, of which four reach
  // ordinary receives.
  Socket listener = Listener();
  Socket client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(client.get(), LocalPort(listener.get())), 0);
  Socket server(win::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());
  ASSERT_EQ(win::send(client.get(), "ab", 2, 0), 2);
  // A single byte sent with the out-of-band flag becomes the urgent byte and sets the mark between
  // "ab" and "cd".
  ASSERT_EQ(win::send(client.get(), "!", 1, win::WS_MSG_OOB), 1);
  ASSERT_EQ(win::send(client.get(), "cd", 2, 0), 2);

  char buf[8] = {};
  uint32_t waiting = 0;
  ASSERT_EQ(win::ioctlsocket(server.get(), win::WS_FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 2u) << "up to the mark";
  // Takes exactly the two counted bytes, which puts the reader right at the mark. From here the
  // distance to the urgent byte is 0, and reporting that would look like an empty stream.
  ASSERT_EQ(win::recv(server.get(), buf, 2, 0), 2);
  ASSERT_EQ(win::ioctlsocket(server.get(), win::WS_FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 2u) << "at the mark: the bytes behind it";
  // Room for eight bytes still yields two: the urgent "!" is not inline and is left out of what an
  // ordinary receive returns.
  ASSERT_EQ(win::recv(server.get(), buf, sizeof buf, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  ASSERT_EQ(win::ioctlsocket(server.get(), win::WS_FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
}

TEST_F(BlockingSocketTest, HandlesAreNeverTheStandardDescriptors) {
  // With descriptor 0 free Linux would hand it out first.
  const int saved = ::dup(0);
  // The copy is needed to put standard input back; without it the tests that follow in this
  // process would run with descriptor 0 closed or taken by something else.
  ASSERT_GE(saved, 0);
  ::close(0);
  Socket s = Socket::Tcp();
  ::dup2(saved, 0);
  ::close(saved);
  // 0, 1 and 2 belong to the standard streams, so 3 is the lowest handle a socket may have.
  EXPECT_GE(s.get(), 3);
}

// A pipe end and standard output are open descriptors but no sockets, and closesocket must refuse
// them without closing them. The same refusal meets a handle that was already closed.
TEST_F(BlockingSocketTest, ClosesOnlyItsOwnSockets) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_EQ(win::closesocket(pipeFds[0]), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
  EXPECT_EQ(win::closesocket(1), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
  // The byte written here and read back below shows that the refused closesocket left both ends
  // open.
  EXPECT_EQ(::write(pipeFds[1], "x", 1), 1);  // the pipe is still whole
  char c = 0;
  EXPECT_EQ(::read(pipeFds[0], &c, 1), 1);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  Socket s = Socket::Tcp();
  // release() takes the handle away from the wrapper, so the two closes below are the only ones
  // made on it.
  const win::SOCKET handle = s.release();
  EXPECT_EQ(win::closesocket(handle), 0);
  EXPECT_EQ(win::closesocket(handle), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOTSOCK);
}

// Each case fails one call and names the Winsock number it must read.
struct FailureCase {
  // Printed with a failed check, to tell which row of the table went wrong.
  const char* what;
  int error;
  std::function<int()> call;  // SOCKET_ERROR (or INVALID_SOCKET) expected
};

// The rows share the sockets prepared here, and some depend on the state left by earlier rows, so
// both the setup and the table have an order to keep.
TEST_F(BlockingSocketTest, FailuresReadAsWinsockNumbers) {
  Socket listener = Listener(0);
  const uint16_t port = LocalPort(listener.get());
  uint16_t refusingPort = 0;
  // Kept in a variable so that it lives as long as the test; the port it reports is the one used
  // by the row that expects a refusal.
  Socket refusing = RefusingPort(&refusingPort);
  Socket fresh = Socket::Tcp();
  Socket udp = Socket::Udp();
  Socket shut = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(shut.get(), port), 0);
  // Taking this connection off the queue matters: with a backlog of 0 the filler's connection
  // below needs the one place there is.
  Socket shutServer(win::accept(listener.get(), nullptr, nullptr));
  ASSERT_EQ(win::shutdown(shut.get(), win::WS_SD_SEND), 0);
  // The backlog (0) holds one connection: a blocking queue-filler, then a
  // non-blocking connect that stays in progress.
  Socket filler = Socket::Tcp();
  // Never accepted, so it occupies the queue for the rest of the test. The filler's own end is
  // connected, which the "already connected" row relies on.
  ASSERT_EQ(ConnectLoopback(filler.get(), port), 0);
  Socket pending = Socket::Tcp();
  uint32_t on = 1;
  // With the queue full a blocking connect would wait here; a non-blocking one returns at once and
  // stays pending for two rows of the table.
  ASSERT_EQ(win::ioctlsocket(pending.get(), win::WS_FIONBIO, &on), 0);

  // A valid record of the listener's address. The bad ones below are copies with only the family
  // changed, so the family alone explains their errors.
  const auto any = Address(kLoopback, port);
  win::SOCKADDR_IN otherFamily = any;
  otherFamily.sin_family = 17;  // NetBIOS: no family of ours
  win::SOCKADDR_IN shortInet6 = any;
  // Says IPv6 while the caller passes just the 16 bytes of an IPv4 record, so the length has to be
  // judged by the family and not by one fixed minimum.
  shortInet6.sin_family = win::WS_AF_INET6;
  char buf[8] = {};
  // Order matters for the pending socket: its first connect must report WSAEWOULDBLOCK before the
  // second can report WSAEALREADY. The socket named fresh has to stay unconnected throughout.
  const FailureCase cases[] = {
      {"refused", win::WSAECONNREFUSED, [&] { return ConnectLoopback(fresh.get(), refusingPort); }},
      {"address in use", win::WSAEADDRINUSE, [&] { return BindLoopback(Socket::Tcp().get(), port); }},
      {"short address", win::WSAEFAULT, [&] { return win::bind(fresh.get(), Raw(any), 15); }},
      {"no address", win::WSAEFAULT, [&] { return win::connect(fresh.get(), nullptr, 16); }},
      {"other family", win::WSAEAFNOSUPPORT, [&] { return win::bind(fresh.get(), Raw(otherFamily), 16); }},
      // An IPv6 address needs all 28 bytes of its record.
      {"short IPv6 address", win::WSAEFAULT, [&] { return win::bind(fresh.get(), Raw(shortInet6), 16); }},
      {"send unconnected", win::WSAENOTCONN, [&] { return win::send(fresh.get(), "x", 1, 0); }},
      {"recv unconnected", win::WSAENOTCONN, [&] { return win::recv(fresh.get(), buf, 1, 0); }},
      {"send after shutdown", win::WSAESHUTDOWN, [&] { return win::send(shut.get(), "x", 1, 0); }},
      {"listen on UDP", win::WSAEOPNOTSUPP, [&] { return win::listen(udp.get(), 1); }},
      {"unknown flags", win::WSAEOPNOTSUPP, [&] { return win::send(shut.get(), "x", 1, 0x40); }},
      {"negative length", win::WSAEINVAL, [&] { return win::recv(fresh.get(), buf, -1, 0); }},
      {"null buffer", win::WSAEFAULT, [&] { return win::recv(fresh.get(), nullptr, 4, 0); }},
      {"shutdown how", win::WSAEINVAL, [&] { return win::shutdown(fresh.get(), 3); }},
      {"standard output", win::WSAENOTSOCK, [&] { return win::send(1, "x", 1, 0); }},
      {"connect in progress", win::WSAEWOULDBLOCK, [&] { return ConnectLoopback(pending.get(), port); }},
      {"connect again", win::WSAEALREADY, [&] { return ConnectLoopback(pending.get(), port); }},
      {"recv without data", win::WSAEWOULDBLOCK,
       [&] {
         // Nothing is sent to the filler, so a blocking recv would wait for good. Switched to
         // non-blocking, it fails at once with WSAEWOULDBLOCK.
         uint32_t nb = 1;
         win::ioctlsocket(filler.get(), win::WS_FIONBIO, &nb);
         return win::recv(filler.get(), buf, 1, 0);
       }},
      {"already connected", win::WSAEISCONN, [&] { return ConnectLoopback(filler.get(), port); }},
      {"unknown ioctl", win::WSAEINVAL, [&] { return win::ioctlsocket(fresh.get(), 0x1234, &on); }},
      {"ioctl without argument", win::WSAEFAULT,
       [&] { return win::ioctlsocket(fresh.get(), win::WS_FIONREAD, nullptr); }},
  };
  for (const FailureCase& c : cases) {
    // Reset for each row, so that the number read afterwards was set by this row's call.
    win::WSASetLastError(0);
    EXPECT_EQ(c.call(), win::SOCKET_ERROR) << c.what;
    EXPECT_EQ(win::WSAGetLastError(), c.error) << c.what;
  }
}

// The three arguments of one socket() call and the error expected from it.
struct SocketArgsCase {
  const char* what;
  // Winsock's numbers: family 2 is IPv4 and 23 IPv6; type 1 is a stream and 2 a datagram; protocol
  // 6 is TCP, 17 UDP and 0 the type's default. As a family, 17 means NetBIOS.
  int af, type, protocol;
  int error;  // 0: made
};

// Prints a failing case by its name instead of its bytes, as for the version cases above.
void PrintTo(const SocketArgsCase& c, std::ostream* os) { *os << c.what; }

// The fixture already brings in googletest's Test class, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class SocketArgsTest : public WinsockTest, public ::testing::WithParamInterface<SocketArgsCase> {};

TEST_P(SocketArgsTest, MakesOnlyIpStreamsAndDatagrams) {
  const SocketArgsCase& c = GetParam();
  // Needed for the cases that succeed as well: they expect the last error to be 0 still, so making
  // a socket must leave it alone.
  win::WSASetLastError(0);
  Socket s(win::socket(c.af, c.type, c.protocol));
  EXPECT_EQ(s.valid(), c.error == 0);
  EXPECT_EQ(win::WSAGetLastError(), c.error);
}

// The failing rows differ in which argument is wrong: an unknown family, an unsupported type, or a
// protocol that does not fit the type, such as a stream (1) over UDP (17).
INSTANTIATE_TEST_SUITE_P(
    Kinds, SocketArgsTest,
    ::testing::Values(SocketArgsCase{"tcp", 2, 1, 6, 0}, SocketArgsCase{"udp", 2, 2, 17, 0},
                      SocketArgsCase{"tcp_default_protocol", 2, 1, 0, 0},
                      SocketArgsCase{"udp_default_protocol", 2, 2, 0, 0},
                      SocketArgsCase{"ipv6_tcp", 23, 1, 6, 0}, SocketArgsCase{"ipv6_udp", 23, 2, 17, 0},
                      SocketArgsCase{"netbios", 17, 1, 6, win::WSAEAFNOSUPPORT},
                      SocketArgsCase{"raw", 2, 3, 0, win::WSAESOCKTNOSUPPORT},
                      SocketArgsCase{"stream_over_udp", 2, 1, 17, win::WSAEPROTONOSUPPORT},
                      SocketArgsCase{"datagram_over_tcp", 2, 2, 6, win::WSAEPROTONOSUPPORT}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

// A bad address buffer has to be noticed before a connection is taken off the queue, as the
// connection would otherwise be gone with no handle to reach it.
TEST_F(BlockingSocketTest, AddressRecordsAreCheckedBeforeAnythingIsTaken) {
  Socket listener = Listener();
  Socket client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(client.get(), LocalPort(listener.get())), 0);
  win::SOCKADDR_IN peer{};
  // Half of the 16 bytes that an IPv4 address record needs.
  int shortLen = 8;
  EXPECT_EQ(win::accept(listener.get(), reinterpret_cast<win::SOCKADDR*>(&peer), &shortLen), win::INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  // An address buffer without a length is refused too; leaving out both, as the last accept does,
  // is allowed.
  EXPECT_EQ(win::accept(listener.get(), reinterpret_cast<win::SOCKADDR*>(&peer), nullptr), win::INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  // The connection was not lost.
  Socket server(win::accept(listener.get(), nullptr, nullptr));
  // The listener blocks, so if a refused accept had used up the only connection, the test would
  // hang in the accept above instead of failing here.
  EXPECT_TRUE(server.valid());
  // One byte short of the record, the closest length that must still be refused.
  int len = 15;
  EXPECT_EQ(win::getpeername(server.get(), reinterpret_cast<win::SOCKADDR*>(&peer), &len), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
}

TEST_F(BlockingSocketTest, SendNeverRaisesSigpipe) {
  Socket listener = Listener();
  Socket client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(client.get(), LocalPort(listener.get())), 0);
  {
    Socket server(win::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server.valid());
    // Lingering switched on with a time of 0 makes the close at the end of this block send a reset
    // instead of an orderly end.
    const win::LINGER abort{1, 0};
    ASSERT_EQ(win::setsockopt(server.get(), win::WS_SOL_SOCKET, win::WS_SO_LINGER,
                              reinterpret_cast<const char*>(&abort), sizeof abort),
              0);
  }  // reset by the peer
  int result = 0;
  // The reset may arrive after the first sends, which then still succeed, so sending is repeated
  // until one fails, 100 times at most.
  for (int i = 0; i < 100 && result != win::SOCKET_ERROR; ++i) result = win::send(client.get(), "x", 1, 0);
  // Reaching here at all means no SIGPIPE ended the process.
  EXPECT_EQ(result, win::SOCKET_ERROR);
  const int error = win::WSAGetLastError();
  // Two numbers are accepted because it is not fixed how far the reset has been noticed when the
  // failing send is made.
  EXPECT_TRUE(error == win::WSAECONNRESET || error == win::WSAENOTCONN) << error;
}

// --------------------------------------------------------------- datagrams --

TEST_F(BlockingSocketTest, DatagramsCarryTheirSenderAndAreNeverCutSilently) {
  // Two datagrams of different sizes, 3 and 7 bytes, so that each count and length below tells
  // which one it belongs to.
  Socket receiver = Socket::Udp();
  ASSERT_EQ(BindLoopback(receiver.get()), 0);
  // The receiver was bound to port 0, which lets the system choose, so the real port has to be
  // asked for before anything can be sent to it.
  const auto to = Address(kLoopback, LocalPort(receiver.get()));
  Socket sender = Socket::Udp();
  EXPECT_EQ(LocalPort(sender.get()), 0);  // no name before the first send
  ASSERT_EQ(win::sendto(sender.get(), "abc", 3, 0, Raw(to), sizeof to), 3);
  ASSERT_EQ(win::sendto(sender.get(), "defghij", 7, 0, Raw(to), sizeof to), 7);
  EXPECT_NE(LocalPort(sender.get()), 0);  // bound by the send

  uint32_t waiting = 0;
  ASSERT_EQ(win::ioctlsocket(receiver.get(), win::WS_FIONREAD, &waiting), 0);
  // Adding up both datagrams would give 10, but one receive returns one datagram, so the useful
  // count is 3.
  EXPECT_EQ(waiting, 3u);  // the next datagram, not all of them

  char buf[16] = {};
  win::SOCKADDR_IN from{};
  int fromLen = 8;  // too short: nothing may be taken
  EXPECT_EQ(win::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<win::SOCKADDR*>(&from), &fromLen),
            win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEFAULT);
  // Put back to the full size for the retry. The first datagram then arrives whole, which proves
  // the refused call took nothing.
  fromLen = sizeof from;
  ASSERT_EQ(win::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<win::SOCKADDR*>(&from), &fromLen), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(fromLen, 16);
  EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
  EXPECT_EQ(win::ntohs(from.sin_port), LocalPort(sender.get()));

  ASSERT_EQ(win::ioctlsocket(receiver.get(), win::WS_FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 7u);
  // Asks for 4 of 7 bytes. Linux alone would return 4 and say nothing of the loss; here the cut is
  // reported as WSAEMSGSIZE while the buffer still receives the front part.
  EXPECT_EQ(win::recv(receiver.get(), buf, 4, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEMSGSIZE);
  EXPECT_EQ(std::string(buf, 4), "defg");  // the part that fitted
}

TEST_F(BlockingSocketTest, AnUnboundSocketHasNoName) {
  Socket s = Socket::Tcp();
  win::SOCKADDR_IN a{};
  int len = sizeof a;
  // Linux answers this with an address of zeros, whereas Winsock reports an error until the socket
  // has been bound.
  EXPECT_EQ(win::getsockname(s.get(), reinterpret_cast<win::SOCKADDR*>(&a), &len), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
  ASSERT_EQ(BindLoopback(s.get()), 0);
  EXPECT_EQ(win::getsockname(s.get(), reinterpret_cast<win::SOCKADDR*>(&a), &len), 0);
  // The bind asked for port 0 and the system chose one. Testing against 0 needs no byte swap.
  EXPECT_NE(a.sin_port, 0);
  EXPECT_EQ(a.sin_addr.s_addr, kLoopback);
}

// ---------------------------------------------------------- forced failures --

struct ForcedCase {
  // Serves as both the name given to the fault layer and the label of a failed check, so it has to
  // match the name the call is armed under.
  const char* call;
  std::function<bool()> fails;
};

// For every row the call is armed twice, first with a chosen error and then without one, and has
// to fail both times.
TEST_F(BlockingSocketTest, ArmedFailuresHitTheNamedCallOnce) {
  Socket listener = Listener();
  Socket client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(client.get(), LocalPort(listener.get())), 0);
  Socket server(win::accept(listener.get(), nullptr, nullptr));
  Socket udp = Socket::Udp();
  ASSERT_EQ(BindLoopback(udp.get()), 0);
  // The datagram socket's own address: the sendto row aims at the very socket that the recvfrom
  // row reads.
  const auto self = Address(kLoopback, LocalPort(udp.get()));
  char buf[8] = {};
  win::SOCKADDR_IN a{};
  int len = sizeof a;
  auto* raw = reinterpret_cast<win::SOCKADDR*>(&a);
  uint32_t arg = 0;
  int32_t value = 1;
  int valueLen = sizeof value;
  // Rows such as bind also make a socket on the way, which succeeds because only the named call is
  // armed. The recv, recvfrom and accept rows have nothing waiting, so without the forced failure
  // they would block.
  const ForcedCase cases[] = {
      {"socket", [] { return Socket::Tcp().valid() == false; }},
      {"bind", [&] { return BindLoopback(Socket::Tcp().get()) == win::SOCKET_ERROR; }},
      {"listen", [&] { return win::listen(Socket::Tcp().get(), 1) == win::SOCKET_ERROR; }},
      {"connect", [&] { return ConnectLoopback(Socket::Tcp().get(), LocalPort(listener.get())) != 0; }},
      {"send", [&] { return win::send(client.get(), "x", 1, 0) == win::SOCKET_ERROR; }},
      {"recv", [&] { return win::recv(server.get(), buf, 1, 0) == win::SOCKET_ERROR; }},
      {"sendto", [&] { return win::sendto(udp.get(), "y", 1, 0, Raw(self), sizeof self) == win::SOCKET_ERROR; }},
      {"recvfrom", [&] { return win::recvfrom(udp.get(), buf, 1, 0, raw, &len) == win::SOCKET_ERROR; }},
      {"getpeername", [&] { return win::getpeername(client.get(), raw, &len) == win::SOCKET_ERROR; }},
      {"getsockname", [&] { return win::getsockname(client.get(), raw, &len) == win::SOCKET_ERROR; }},
      {"ioctlsocket", [&] { return win::ioctlsocket(server.get(), win::WS_FIONREAD, &arg) == win::SOCKET_ERROR; }},
      {"setsockopt",
       [&] {
         return win::setsockopt(client.get(), win::WS_SOL_SOCKET, win::WS_SO_KEEPALIVE,
                                reinterpret_cast<char*>(&value), sizeof value) == win::SOCKET_ERROR;
       }},
      {"getsockopt",
       [&] {
         return win::getsockopt(client.get(), win::WS_SOL_SOCKET, win::WS_SO_KEEPALIVE,
                                reinterpret_cast<char*>(&value), &valueLen) == win::SOCKET_ERROR;
       }},
      {"gethostname", [&] { return win::gethostname(buf, sizeof buf) == win::SOCKET_ERROR; }},
      {"accept", [&] { return win::accept(listener.get(), nullptr, nullptr) == win::INVALID_SOCKET; }},
      {"gethostbyname", [] { return win::gethostbyname("127.0.0.1") == nullptr; }},
      {"gethostbyaddr",
       [] {
         // Already in network order, as the lookup expects; the arguments after it are its size, 4
         // bytes, and the IPv4 family.
         const uint32_t address = kLoopback;
         return win::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, 2) == nullptr;
       }},
  };
  for (const ForcedCase& c : cases) {
    // An error that has no natural cause in this setup, so reading it back shows that the failure
    // came from the arming.
    win::fault::FailNext(c.call, win::WSAENETRESET);
    EXPECT_TRUE(c.fails()) << c.call;
    EXPECT_EQ(win::WSAGetLastError(), win::WSAENETRESET) << c.call;
    // Armed without an error it fails with the call's own usual one.
    win::fault::FailNext(c.call);
    EXPECT_TRUE(c.fails()) << c.call;
    EXPECT_NE(win::WSAGetLastError(), 0) << c.call;
    // Winsock is running here, so this number would mean the call had failed for a different
    // reason than the armed one.
    EXPECT_NE(win::WSAGetLastError(), win::WSANOTINITIALISED) << c.call;
  }
  // Nothing was sent or taken by a forced failure: the stream is clean.
  EXPECT_EQ(win::send(client.get(), "z", 1, 0), 1);
  // Room for eight bytes, one expected: if a forced send had let its "x" through, this would
  // return "xz" and a count of 2.
  EXPECT_EQ(win::recv(server.get(), buf, sizeof buf, 0), 1);
  EXPECT_EQ(buf[0], 'z');
}

}  // namespace
