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
  const int second = ConnectAndGetFd();  // Linux hands out the lowest free number again
  RecordProperty("same_number", first == second ? "yes" : "no");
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

TEST_F(OptionsReuse, ALingeringSocketIsStillClosedGracefully) {
  tcp->SocketOptions()->Linger(true);  // abortive, were it left on
  const int fd = ConnectAndGetFd();
  linger l{};
  socklen_t len = sizeof l;
  ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len);
  EXPECT_EQ(l.l_onoff, 1);
  tcp->wsClose();
  EXPECT_EQ(tcp->SocketOptions()->Linger(), nw::Boolean(false));  // the stored value too
  // The peer sees an orderly end of the stream, not a reset.
  Fd& peer = peers.back();
  char byte;
  ssize_t n = -1;
  PumpUntil([&] {
    n = ::recv(peer.get(), &byte, 1, 0);
    return n >= 0 || errno != EAGAIN;
  });
  EXPECT_EQ(n, 0);
}

TEST_F(OptionsReuse, BindTurnsLingerOffOnItsNewSocket) {
  tcp->SocketOptions()->Linger(true);
  tcp->wsBind();
  ASSERT_EQ(tcp->State(), sckTCPListening);
  EXPECT_EQ(tcp->SocketOptions()->Linger(), nw::Boolean(false));
  EXPECT_EQ(tcp->SocketOptions()->Listening().Value(), 1);
}
