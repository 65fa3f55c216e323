// nwSocketOptions on real sockets. What the object wrote is checked twice:
// through its own getters and straight from the kernel, so a getter and a
// setter that agree on a wrong option cannot pass.
#include "norvane5/nwSocketOptions.h"
#include "platform/win.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// The kernel's own reading of an option (socket handles are descriptors).
int Kernel(int fd, int option, int level = SOL_SOCKET) {
  // A value no option here can have, so a failed read is not mistaken for an option that is off.
  int value = -12345;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, option, &value, &length), 0) << option;
  return value;
}

// Returns void because ASSERT needs it. Tests use it to change an option without the object's
// knowledge and so tell a real write from a value that was right by chance.
void SetKernel(int fd, int option, int value) {
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value), 0);
}

// Seconds and microseconds are joined into milliseconds: 0 s and 200000 µs give 200. A fraction of
// a millisecond is cut off.
int KernelMilliseconds(int fd, int option) {
  timeval tv{};
  socklen_t length = sizeof tv;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, option, &tv, &length), 0);
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

linger KernelLinger(int fd) {
  linger l{-1, -1};
  socklen_t length = sizeof l;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &length), 0);
  return l;
}

// Each test gets a new fixture and so a new options object with its first values. Sockets from
// NewSocket belong to the fixture, and tests only borrow their numbers.
class SocketOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    win::WSADATA data{};
    ASSERT_EQ(win::WSAStartup(win::WINSOCK_VERSION_1_1, &data), 0);
  }
  void TearDown() override {
    // Sockets are closed before WSACleanup, which balances the WSAStartup of SetUp.
    for (win::SOCKET s : sockets_) win::closesocket(s);
    win::WSACleanup();
  }

  win::SOCKET NewSocket() {
    const win::SOCKET s = win::socket(win::WS_AF_INET, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
    EXPECT_NE(s, win::INVALID_SOCKET);
    sockets_.push_back(s);
    return s;
  }
  void Close(win::SOCKET s) {
    win::closesocket(s);
    // Taken off the list so that TearDown does not close the number a second time, when it could
    // already belong to another descriptor.
    std::erase(sockets_, s);
  }
  // What the kernel makes of a buffer size set on a socket of its own (Linux
  // doubles it, within limits).
  int KernelBufferFor(int option, int value) {
    // A separate socket is used so that finding the expected value does not disturb the one under
    // test. Comparing with this result keeps the tests free of the doubling rule and of the
    // system's limits.
    const int fd = NewSocket();
    SetKernel(fd, option, value);
    return Kernel(fd, option);
  }
  // Setting SO_DEBUG needs a privilege, so whether it works depends on who runs the tests. It is
  // tried on a socket of its own, closed again at once.
  static bool MaySetDebug() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    const bool may = ::setsockopt(fd, SOL_SOCKET, SO_DEBUG, &on, sizeof on) == 0;
    ::close(fd);
    return may;
  }

  // Created together with the fixture, before SetUp calls WSAStartup.
  std::shared_ptr<nwSocketOptions> options = nwSocketOptions::New();

 private:
  std::vector<win::SOCKET> sockets_;
};

TEST_F(SocketOptions, AFreshObjectHoldsNoSocket) {
  EXPECT_EQ(options->Handle(), 0);
  // The accept queue is kept in the object and not asked of a socket, so it has a value without
  // one.
  EXPECT_EQ(options->AcceptQueue(), 3);
  EXPECT_EQ(options->ReuseProperties().Value(), -1);
  // Reads ask the socket, and there is none: every read gives 0.
  EXPECT_EQ(options->ReceiveBufferSize(), 0);
  EXPECT_EQ(options->SendBufferSize(), 0);
  EXPECT_EQ(options->ReceiveTimeout(), 0);
  EXPECT_EQ(options->SendTimeout(), 0);
  // TcpNoDelay is stored as True in a new object, yet it reads as 0 here: the getters do not fall
  // back to the stored value.
  for (nw::Boolean flag : {options->TcpNoDelay(), options->KeepAlive(), options->Linger(),
                           options->Listening(), options->ReuseAddress(), options->DontRoute(),
                           options->OOBInline(), options->UseLoopback()})
    EXPECT_EQ(flag.Value(), 0);
}

// Handle 0 means "no socket yet", not descriptor 0: a program whose standard
// input is a socket (started by a super-server, say) keeps its options.
TEST_F(SocketOptions, NoSocketYetLeavesDescriptorZeroAlone) {
  const int savedInput = ::dup(0);
  ASSERT_GE(savedInput, 0);
  const win::SOCKET s = NewSocket();
  // Descriptor 0 now refers to the same socket as s, so a write that took handle 0 literally would
  // show in the readings below.
  ASSERT_EQ(::dup2(s, 0), 0);
  options->KeepAlive(true);
  options->ReuseAddress(true);
  options->Linger(true);
  options->ReceiveTimeout(200);
  // All readings are taken into locals first and checked only after the standard input is back in
  // place, so a failed check cannot leave descriptor 0 pointing at the socket.
  const int keepAlive = Kernel(0, SO_KEEPALIVE);
  const int reuseAddress = Kernel(0, SO_REUSEADDR);
  const linger lingerOnZero = KernelLinger(0);
  const int receiveTimeout = KernelMilliseconds(0, SO_RCVTIMEO);
  const int keepAliveRead = options->KeepAlive().Value();
  ASSERT_EQ(::dup2(savedInput, 0), 0);
  ::close(savedInput);
  EXPECT_EQ(keepAlive, 0);
  EXPECT_EQ(reuseAddress, 0);
  EXPECT_EQ(lingerOnZero.l_onoff, 0);
  EXPECT_EQ(receiveTimeout, 0);
  EXPECT_EQ(keepAliveRead, 0) << "nothing is read from descriptor 0 either";
}

TEST_F(SocketOptions, AcceptQueueStoresValuesBelowOneAsZero) {
  // INT32_MIN covers the far end of the range, and 1 is the smallest value kept as it is.
  const std::pair<int32_t, int32_t> cases[] = {{-4, 0}, {0, 0},   {INT32_MIN, 0},
                                               {1, 1},  {3, 3},   {200, 200}};
  for (const auto& [assigned, stored] : cases) {
    options->AcceptQueue(assigned);
    EXPECT_EQ(options->AcceptQueue(), stored) << assigned;
  }
}

// Getter and setter share one name in nwSocketOptions, and the types of these two pointers select
// the right overload. linuxOption is the kernel's number, used to check the setter independently
// of the getter.
struct Flag {
  const char* name;
  nw::Boolean (nwSocketOptions::*get)();
  void (nwSocketOptions::*set)(nw::Boolean);
  int linuxOption;
};

std::ostream& operator<<(std::ostream& os, const Flag& f) { return os << f.name; }

class SocketOptionFlag : public SocketOptions, public ::testing::WithParamInterface<Flag> {};

// Only True (-1) writes 1; the getter reports the platform's 1, not True.
// Every assignment writes, also one that leaves the stored value as it was.
TEST_P(SocketOptionFlag, WritesOneOnlyForTrueAndReadsThePlatformValue) {
  const Flag& f = GetParam();
  if (f.linuxOption == SO_DEBUG && !MaySetDebug()) GTEST_SKIP() << "SO_DEBUG needs CAP_NET_ADMIN";
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  // The expected values alternate between 1 and 0, so from the second step on a missing write
  // would leave the wrong value behind. 1 and 2 are non-zero but are not True, and so they write
  // 0.
  const std::pair<nw::Boolean, int> steps[] = {
      {true, 1}, {nw::Boolean(1), 0}, {nw::Boolean(-1), 1}, {false, 0},
      {true, 1}, {nw::Boolean(2), 0}, {true, 1},           {nw::Boolean(0), 0}};
  for (const auto& [assigned, written] : steps) {
    (options.get()->*f.set)(assigned);
    EXPECT_EQ(Kernel(s, f.linuxOption), written) << "assigned " << assigned.Value();
    EXPECT_EQ((options.get()->*f.get)().Value(), written) << "assigned " << assigned.Value();
  }
  // Stored True already; the kernel is changed behind the object's back.
  (options.get()->*f.set)(true);
  // Cleared directly in the kernel. If the setter skipped values equal to the stored one, the
  // option would stay 0 after the next assignment.
  SetKernel(s, f.linuxOption, 0);
  (options.get()->*f.set)(true);
  EXPECT_EQ(Kernel(s, f.linuxOption), 1) << "an unchanged assignment is written again";

  // The value is stored as assigned, so a new socket gets it the same way.
  const std::pair<nw::Boolean, int> stored[] = {{nw::Boolean(1), 0}, {true, 1}};
  for (const auto& [assigned, written] : stored) {
    (options.get()->*f.set)(assigned);
    const win::SOCKET next = NewSocket();
    // The new socket starts with the opposite of what is expected, so registration has to write
    // even when the result is 0. For the stored 1 the kernel goes from 1 to 0.
    SetKernel(next, f.linuxOption, 1 - written);
    options->RegisterForUse(next);
    EXPECT_EQ(Kernel(next, f.linuxOption), written) << "stored " << assigned.Value();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, SocketOptionFlag,
    ::testing::Values(
        Flag{"OOBInline", &nwSocketOptions::OOBInline, &nwSocketOptions::OOBInline, SO_OOBINLINE},
        Flag{"ReuseAddress", &nwSocketOptions::ReuseAddress, &nwSocketOptions::ReuseAddress,
             SO_REUSEADDR},
        Flag{"KeepAlive", &nwSocketOptions::KeepAlive, &nwSocketOptions::KeepAlive, SO_KEEPALIVE},
        Flag{"DontRoute", &nwSocketOptions::DontRoute, &nwSocketOptions::DontRoute, SO_DONTROUTE},
        // The socket-level option 1, not the TCP no-delay option.
        Flag{"TcpNoDelay", &nwSocketOptions::TcpNoDelay, &nwSocketOptions::TcpNoDelay, SO_DEBUG}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(SocketOptions, TcpNoDelayLeavesTheTcpLevelAlone) {
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  // Read after registration, so the comparison covers just the two assignments. It holds without
  // the privilege for SO_DEBUG too, as only the TCP level is looked at.
  const int before = Kernel(s, TCP_NODELAY, IPPROTO_TCP);
  options->TcpNoDelay(true);
  options->TcpNoDelay(false);
  EXPECT_EQ(Kernel(s, TCP_NODELAY, IPPROTO_TCP), before);
}

TEST_F(SocketOptions, UseLoopbackIsKeptButLinuxHasNoSuchOption) {
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  options->UseLoopback(true);
  EXPECT_EQ(options->UseLoopback().Value(), 0) << "the read fails, and a failed read is 0";
}

TEST_F(SocketOptions, LingerIsOnWithZeroTimeOnlyForTrue) {
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  // On with a time of zero makes a close abort the connection, so it matters that 1, which is not
  // True, leaves linger off.
  const std::pair<nw::Boolean, bool> steps[] = {
      {true, true}, {false, false}, {nw::Boolean(1), false}, {true, true}, {nw::Boolean(0), false}};
  for (const auto& [assigned, on] : steps) {
    options->Linger(assigned);
    const linger l = KernelLinger(s);
    EXPECT_EQ(l.l_onoff != 0, on) << assigned.Value();
    EXPECT_EQ(l.l_linger, 0);
    // This getter gives -1 for on, unlike the flags tested above, which give the platform's 1.
    EXPECT_EQ(options->Linger().Value(), on ? -1 : 0) << "read as the public Boolean";
  }
}

// ReceiveBufferSize is the send buffer and SendBufferSize the receive buffer.
TEST_F(SocketOptions, TheBufferSizesAreCrossed) {
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  // Two different sizes, so that swapped buffers cannot pass: 20000 must arrive in SO_SNDBUF and
  // 30000 in SO_RCVBUF.
  options->ReceiveBufferSize(20000);
  options->SendBufferSize(30000);
  const int send = KernelBufferFor(SO_SNDBUF, 20000);
  const int receive = KernelBufferFor(SO_RCVBUF, 30000);
  EXPECT_EQ(Kernel(s, SO_SNDBUF), send);
  EXPECT_EQ(Kernel(s, SO_RCVBUF), receive);
  EXPECT_EQ(options->ReceiveBufferSize(), send);
  EXPECT_EQ(options->SendBufferSize(), receive);
}

TEST_F(SocketOptions, TimeoutsAreMilliseconds) {
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  // The two values differ by more than the tolerance of 10, so exchanged time-outs would be
  // noticed.
  options->ReceiveTimeout(200);
  options->SendTimeout(300);
  // The kernel keeps them in its own ticks; allow for rounding up.
  EXPECT_NEAR(KernelMilliseconds(s, SO_RCVTIMEO), 200, 10);
  EXPECT_NEAR(KernelMilliseconds(s, SO_SNDTIMEO), 300, 10);
  EXPECT_NEAR(options->ReceiveTimeout(), 200, 10);
  EXPECT_NEAR(options->SendTimeout(), 300, 10);
}

TEST_F(SocketOptions, ListeningTellsAListeningSocket) {
  const win::SOCKET idle = NewSocket();
  options->RegisterForUse(idle);
  EXPECT_EQ(options->Listening().Value(), 0);

  const win::SOCKET listener = NewSocket();
  win::SOCKADDR_IN address{};
  address.sin_family = win::WS_AF_INET;
  address.sin_addr.s_addr = win::inet_addr("127.0.0.1");
  // Port 0 lets the system choose a free port, so the test cannot collide with another program.
  address.sin_port = 0;
  ASSERT_EQ(win::bind(listener, reinterpret_cast<const win::SOCKADDR*>(&address), sizeof address), 0);
  ASSERT_EQ(win::listen(listener, options->AcceptQueue()), 0);
  // Registered only once it listens. The object was not involved in bind or listen, so the 1 read
  // below has to come from the socket itself.
  options->RegisterForUse(listener);
  EXPECT_EQ(options->Listening().Value(), 1);
}

// reuse is the value assigned to ReuseProperties, and applied says whether the stored options are
// then expected on the new socket.
struct Reuse {
  const char* name;
  nw::Boolean reuse;
  bool applied;
};

std::ostream& operator<<(std::ostream& os, const Reuse& r) { return os << r.name; }

class SocketOptionReuse : public SocketOptions, public ::testing::WithParamInterface<Reuse> {};

// Options assigned before there is a socket reach the next socket only when
// ReuseProperties is exactly True; otherwise it keeps the kernel's defaults.
TEST_P(SocketOptionReuse, ReappliesStoredOptionsToANewSocketOnlyWhenTrue) {
  const Reuse& r = GetParam();
  // An untouched socket supplies the system's own buffer sizes, needed for the cases where nothing
  // may be applied.
  const int fresh = NewSocket();
  const int defaultSend = Kernel(fresh, SO_SNDBUF);
  const int defaultReceive = Kernel(fresh, SO_RCVBUF);

  options->ReuseProperties(r.reuse);
  options->ReuseAddress(true);
  options->KeepAlive(true);
  options->DontRoute(true);
  options->OOBInline(true);
  options->Linger(true);
  options->ReceiveBufferSize(20000);
  options->SendBufferSize(30000);
  options->ReceiveTimeout(200);
  options->SendTimeout(300);
  // The value comes back as assigned: 1 stays 1 and does not become True, although it counts as
  // off when a socket is registered.
  EXPECT_EQ(options->ReuseProperties().Value(), r.reuse.Value());

  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  EXPECT_EQ(options->Handle(), s);
  const int on = r.applied ? 1 : 0;
  EXPECT_EQ(Kernel(s, SO_REUSEADDR), on);
  EXPECT_EQ(Kernel(s, SO_KEEPALIVE), on);
  EXPECT_EQ(Kernel(s, SO_DONTROUTE), on);
  EXPECT_EQ(Kernel(s, SO_OOBINLINE), on);
  EXPECT_EQ(KernelLinger(s).l_onoff != 0, r.applied);
  EXPECT_EQ(Kernel(s, SO_SNDBUF), r.applied ? KernelBufferFor(SO_SNDBUF, 20000) : defaultSend);
  EXPECT_EQ(Kernel(s, SO_RCVBUF), r.applied ? KernelBufferFor(SO_RCVBUF, 30000) : defaultReceive);
  // A time-out of 0 is the kernel's default and means that there is none.
  EXPECT_NEAR(KernelMilliseconds(s, SO_RCVTIMEO), r.applied ? 200 : 0, 10);
  EXPECT_NEAR(KernelMilliseconds(s, SO_SNDTIMEO), r.applied ? 300 : 0, 10);
}

INSTANTIATE_TEST_SUITE_P(Settings, SocketOptionReuse,
                         ::testing::Values(Reuse{"True", true, true}, Reuse{"False", false, false},
                                           Reuse{"One", nw::Boolean(1), false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A new object's defaults, as a socket gets them on registration.
TEST_F(SocketOptions, ANewSocketGetsTheDefaults) {
  const win::SOCKET s = NewSocket();
  // Both options are switched on beforehand, so finding them off shows that the default False is
  // really written and not merely left as it was.
  SetKernel(s, SO_REUSEADDR, 1);
  SetKernel(s, SO_KEEPALIVE, 1);
  options->RegisterForUse(s);
  EXPECT_EQ(Kernel(s, SO_REUSEADDR), 0);
  EXPECT_EQ(Kernel(s, SO_KEEPALIVE), 0);
  EXPECT_EQ(Kernel(s, SO_DONTROUTE), 0);
  EXPECT_EQ(Kernel(s, SO_OOBINLINE), 0);
  EXPECT_EQ(KernelLinger(s).l_onoff, 0);
  EXPECT_EQ(Kernel(s, SO_SNDBUF), KernelBufferFor(SO_SNDBUF, 9898));
  EXPECT_EQ(Kernel(s, SO_RCVBUF), KernelBufferFor(SO_RCVBUF, 9898));
  EXPECT_NEAR(KernelMilliseconds(s, SO_RCVTIMEO), 100, 10);
  EXPECT_NEAR(KernelMilliseconds(s, SO_SNDTIMEO), 100, 10);
  if (MaySetDebug()) {
    EXPECT_EQ(Kernel(s, SO_DEBUG), 1) << "TcpNoDelay True";
  }
}

TEST_F(SocketOptions, RegisteringTheSameSocketAgainAppliesNothing) {
  options->ReuseAddress(true);
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  ASSERT_EQ(Kernel(s, SO_REUSEADDR), 1);
  // Works as a marker: a second round of applying the options would turn it back to 1. Only a
  // change of handle applies them, as the next socket shows.
  SetKernel(s, SO_REUSEADDR, 0);
  options->RegisterForUse(s);
  EXPECT_EQ(Kernel(s, SO_REUSEADDR), 0);

  const win::SOCKET next = NewSocket();
  options->RegisterForUse(next);
  EXPECT_EQ(options->Handle(), next);
  EXPECT_EQ(Kernel(next, SO_REUSEADDR), 1);
  EXPECT_EQ(Kernel(s, SO_REUSEADDR), 0) << "the old socket is left alone";
}

// -1 means no socket: reads fail, assignments are only stored and reach the
// next socket.
TEST_F(SocketOptions, MinusOneUnregistersAndKeepsAssignmentsForLater) {
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  options->RegisterForUse(-1);
  EXPECT_EQ(options->Handle(), -1);
  options->KeepAlive(true);
  // The old socket is still open, so a write that went to it by mistake would succeed and be seen
  // here.
  EXPECT_EQ(Kernel(s, SO_KEEPALIVE), 0) << "nothing reaches the old socket";
  EXPECT_EQ(options->KeepAlive().Value(), 0);
  EXPECT_EQ(options->ReceiveBufferSize(), 0);

  const win::SOCKET next = NewSocket();
  options->RegisterForUse(next);
  // The True assigned while there was no socket was stored although every read in between gave 0,
  // and registration writes it now.
  EXPECT_EQ(Kernel(next, SO_KEEPALIVE), 1);
  EXPECT_EQ(options->KeepAlive().Value(), 1);
}

TEST_F(SocketOptions, AClosedSocketReadsAsFailed) {
  const win::SOCKET s = NewSocket();
  options->RegisterForUse(s);
  // Makes sure that the read works while the socket is open, so the 0 further down can only come
  // from closing it.
  ASSERT_GT(options->ReceiveBufferSize(), 0);
  options->KeepAlive(true);
  ASSERT_EQ(options->KeepAlive().Value(), 1);
  Close(s);
  // The object is not told about the close and keeps the number. No socket is opened afterwards in
  // this test, so the number stays unused and every call on it fails.
  EXPECT_EQ(options->Handle(), s);
  EXPECT_EQ(options->ReceiveBufferSize(), 0);
  EXPECT_EQ(options->KeepAlive().Value(), 0);
  options->KeepAlive(false);  // a silent failure
}

}  // namespace
