// The options object as the TCP object uses it: options set beforehand
// reach every socket the object makes, read back from the real socket.
#include "TcpTestSupport.h"

#include "norvane5/nwSocketOptions.h"

using namespace nwtest;

namespace {

int IntOption(int fd, int level, int option) {
  int value = -1;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, level, option, &value, &len) != 0) return -1;
  return value;
}

// What Linux reports for a buffer size once it has been set to `size`
// (it doubles it).
int LinuxBufferSize(int option, int size) {
  Fd probe(::socket(AF_INET, SOCK_STREAM, 0));
  ::setsockopt(probe.get(), SOL_SOCKET, option, &size, sizeof size);
  return IntOption(probe.get(), SOL_SOCKET, option);
}

int TimeoutMs(int fd, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  ::getsockopt(fd, SOL_SOCKET, option, &tv, &len);
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// What Linux reports for a time-out set to `ms` (it keeps it in ticks).
int LinuxTimeoutMs(int option, int ms) {
  Fd probe(::socket(AF_INET, SOCK_STREAM, 0));
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(probe.get(), SOL_SOCKET, option, &tv, sizeof tv);
  return TimeoutMs(probe.get(), option);
}

// Takes every free descriptor number below `fd` (which must be free).
std::vector<Fd> FillHolesBelow(int fd) {
  std::vector<Fd> taken;
  for (;;) {
    Fd next(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!next.valid() || next.get() >= fd) break;
    taken.push_back(std::move(next));
  }
  return taken;
}

class OptionsReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = Listen();
    tcp = nwTCP::New();
    log = std::make_unique<EventLog>(*tcp);
  }
  int ConnectAndGetFd() {
    log->Clear();
    tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
    EXPECT_TRUE(log->Await("Connected"));
    peers.push_back(AcceptFrom(listener));
    return tcp->SocketHandle();
  }

  Fd listener;
  std::vector<Fd> peers;
  std::shared_ptr<nwTCP> tcp;
  std::unique_ptr<EventLog> log;
};

}  // namespace

// A socket gets the options' first values whether or not the options
// object was asked for before it was made.
TEST_F(OptionsReuse, TheFirstValuesReachASocketWhetherOrNotTheOptionsWereAskedFor) {
  for (const bool askedBefore : {false, true}) {
    SCOPED_TRACE(askedBefore ? "asked for before the connect" : "not asked for before the connect");
    tcp = nwTCP::New();
    log = std::make_unique<EventLog>(*tcp);
    if (askedBefore) {
      ASSERT_EQ(tcp->SocketOptions()->Handle(), 0);
    }
    const int fd = ConnectAndGetFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_RCVBUF), LinuxBufferSize(SO_RCVBUF, 9898));
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_SNDBUF), LinuxBufferSize(SO_SNDBUF, 9898));
    EXPECT_EQ(TimeoutMs(fd, SO_RCVTIMEO), LinuxTimeoutMs(SO_RCVTIMEO, 100));
    EXPECT_EQ(TimeoutMs(fd, SO_SNDTIMEO), LinuxTimeoutMs(SO_SNDTIMEO, 100));
    EXPECT_EQ(tcp->SocketOptions()->Handle(), fd);
    EXPECT_EQ(tcp->SocketOptions()->AcceptQueue(), 3);
  }
}

TEST_F(OptionsReuse, StoredOptionsReachTheSocketOfAConnect) {
  auto options = tcp->SocketOptions();
  options->ReceiveBufferSize(20000);  // the platform's send buffer
  options->SendBufferSize(30000);     // the platform's receive buffer
  options->KeepAlive(true);
  options->OOBInline(true);
  options->ReceiveTimeout(250);
  const int fd = ConnectAndGetFd();
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_SNDBUF), LinuxBufferSize(SO_SNDBUF, 20000));
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_RCVBUF), LinuxBufferSize(SO_RCVBUF, 30000));
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_OOBINLINE), 1);
  EXPECT_EQ(TimeoutMs(fd, SO_RCVTIMEO), LinuxTimeoutMs(SO_RCVTIMEO, 250));
  EXPECT_EQ(TimeoutMs(fd, SO_SNDTIMEO), LinuxTimeoutMs(SO_SNDTIMEO, 100));  // the default
  // And the object reads the same back through its own numbering.
  EXPECT_EQ(options->ReceiveBufferSize(), LinuxBufferSize(SO_SNDBUF, 20000));
  EXPECT_EQ(options->KeepAlive().Value(), 1);
  EXPECT_EQ(options->Listening().Value(), 0);
}

TEST_F(OptionsReuse, AReconnectedSocketGetsThemAgainEvenUnderTheSameNumber) {
  tcp->SocketOptions()->KeepAlive(true);
  tcp->SocketOptions()->SendBufferSize(30000);
  const int first = ConnectAndGetFd();
  tcp->wsClose();
  // Linux hands out the lowest free number: with every lower one taken,
  // the next socket gets the number just closed.
  const std::vector<Fd> holes = FillHolesBelow(first);
  const int second = ConnectAndGetFd();
  ASSERT_EQ(second, first);
  EXPECT_EQ(IntOption(second, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(second, SOL_SOCKET, SO_RCVBUF), LinuxBufferSize(SO_RCVBUF, 30000));
}

TEST_F(OptionsReuse, WithReusePropertiesOffANewSocketKeepsThePlatformDefaults) {
  Fd plain(::socket(AF_INET, SOCK_STREAM, 0));
  const int defaultKeepAlive = IntOption(plain.get(), SOL_SOCKET, SO_KEEPALIVE);
  auto options = tcp->SocketOptions();
  options->ReuseProperties(false);
  options->KeepAlive(true);
  options->ReceiveTimeout(250);
  const int fd = ConnectAndGetFd();
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), defaultKeepAlive);
  EXPECT_EQ(TimeoutMs(fd, SO_RCVTIMEO), 0);
  // Assigning again writes to the socket now registered.
  options->KeepAlive(true);
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
}

int LingerOf(int fd) {
  linger l{};
  socklen_t len = sizeof l;
  if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len) != 0) return -1;
  return l.l_onoff;
}

// How the stream ended at the peer: 0 for an orderly end, else the errno.
int EndSeenBy(const Fd& peer) {
  char byte;
  ssize_t n = -1;
  int error = 0;
  PumpUntil([&] {
    n = ::recv(peer.get(), &byte, 1, 0);
    error = n < 0 ? errno : 0;
    return n == 0 || (n < 0 && error != EAGAIN);
  });
  return n == 0 ? 0 : error;
}

TEST_F(OptionsReuse, WsCloseOfAConnectedSocketKeepsTheCallersLinger) {
  tcp->SocketOptions()->Linger(true);  // on, with no time: an abortive close
  const int fd = ConnectAndGetFd();
  ASSERT_EQ(LingerOf(fd), 1);
  log->Clear();
  tcp->wsClose();
  EXPECT_EQ(log->events, (Seq{"Closed", "StateChange(0,7)"}));
  EXPECT_EQ(EndSeenBy(peers.back()), ECONNRESET);
  // The stored True stays and reaches the next socket.
  const int next = ConnectAndGetFd();
  EXPECT_EQ(LingerOf(next), 1);
  EXPECT_EQ(tcp->SocketOptions()->Linger(), nw::Boolean(true));
}

// The close procedure itself turns linger off first: here a reconnect
// ends the connected socket, and the peer's close ends the next one.
TEST_F(OptionsReuse, EveryOtherCloseIsGracefulAndResetsTheStoredLinger) {
  tcp->SocketOptions()->Linger(true);
  ConnectAndGetFd();
  const int next = ConnectAndGetFd();
  EXPECT_EQ(EndSeenBy(peers.front()), 0);
  EXPECT_EQ(LingerOf(next), 0);  // re-applied from the stored False

  tcp->SocketOptions()->Linger(true);
  ASSERT_EQ(LingerOf(next), 1);
  log->Clear();
  peers.back().Close();
  ASSERT_TRUE(log->Await("StateChange(0,7)"));
  const int third = ConnectAndGetFd();
  EXPECT_EQ(LingerOf(third), 0);
}

TEST_F(OptionsReuse, BindTurnsLingerOffOnItsNewSocket) {
  tcp->SocketOptions()->Linger(true);
  tcp->wsBind();
  ASSERT_EQ(tcp->State(), sckTCPListening);
  EXPECT_EQ(tcp->SocketOptions()->Linger(), nw::Boolean(false));
  EXPECT_EQ(tcp->SocketOptions()->Listening().Value(), 1);
}
