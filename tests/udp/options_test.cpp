// nwSocketUDPOptions on real datagram sockets. What the object wrote is
// checked twice: through its own getters and straight from the kernel, so a
// getter and a setter that agree on a wrong option cannot pass.
#include "UdpTestSupport.h"

#include <sys/time.h>

using namespace nwtest;

namespace {

// The kernel's own reading of an option (socket handles are descriptors).
int Kernel(int fd, int option) {
  int value = -12345;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, option, &value, &length), 0) << option;
  return value;
}

int KernelMilliseconds(int fd, int option) {
  timeval tv{};
  socklen_t length = sizeof tv;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, option, &tv, &length), 0);
  return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

}  // namespace

TEST(UdpOptions, AFreshObjectHoldsNoSocketAndReadsWhatAFailedReadGives) {
  auto options = nwSocketUDPOptions::New();
  EXPECT_EQ(options->Handle(), 0);
  EXPECT_EQ(options->ReuseProperties(), nw::Boolean(true));
  EXPECT_EQ(options->ReceiveBufferSize(), 0);
  EXPECT_EQ(options->SendBufferSize(), 0);
  EXPECT_EQ(options->ReceiveTimeout(), 0);
  EXPECT_EQ(options->SendTimeout(), 0);
  EXPECT_EQ(options->DontRoute(), nw::Boolean(false));
  EXPECT_EQ(options->IsBinded(), nw::Boolean(false));
  options->DontRoute(true);  // only stored
  options->RegisterForUse(-1);
  EXPECT_EQ(options->Handle(), -1);
  EXPECT_EQ(options->IsBinded(), nw::Boolean(false));
}

TEST_F(UdpTest, ABoundSocketGetsTheDefaultsCrossedAsAlways) {
  Bind();
  auto options = udp->SocketOptions();
  const int fd = udp->SocketHandle();
  EXPECT_EQ(options->IsBinded(), nw::Boolean(true));
  // ReceiveBufferSize drives the send buffer, SendBufferSize the receive
  // buffer; Linux doubles what it is given.
  EXPECT_EQ(Kernel(fd, SO_SNDBUF), 2 * 9898);
  EXPECT_EQ(Kernel(fd, SO_RCVBUF), 2 * 9898);
  EXPECT_EQ(options->ReceiveBufferSize(), Kernel(fd, SO_SNDBUF));
  EXPECT_EQ(options->SendBufferSize(), Kernel(fd, SO_RCVBUF));
  // Linux keeps time-outs in clock ticks.
  EXPECT_NEAR(KernelMilliseconds(fd, SO_RCVTIMEO), 100, 10);
  EXPECT_NEAR(KernelMilliseconds(fd, SO_SNDTIMEO), 100, 10);
  EXPECT_EQ(Kernel(fd, SO_DONTROUTE), 0);
  EXPECT_EQ(options->DontRoute(), nw::Boolean(false));
}

TEST_F(UdpTest, AssignedOptionsReachTheSocketAndTheNext) {
  auto options = udp->SocketOptions();
  options->ReceiveBufferSize(20000);  // before any socket: stored
  options->SendBufferSize(30000);
  options->ReceiveTimeout(2000);
  options->SendTimeout(3000);
  options->DontRoute(true);
  Bind();
  int fd = udp->SocketHandle();
  EXPECT_EQ(Kernel(fd, SO_SNDBUF), 40000);
  EXPECT_EQ(Kernel(fd, SO_RCVBUF), 60000);
  EXPECT_EQ(KernelMilliseconds(fd, SO_RCVTIMEO), 2000);
  EXPECT_EQ(KernelMilliseconds(fd, SO_SNDTIMEO), 3000);
  EXPECT_EQ(Kernel(fd, SO_DONTROUTE), 1);
  EXPECT_EQ(options->DontRoute(), nw::Boolean(1)) << "the platform's 1, not True";
  EXPECT_EQ(options->ReceiveTimeout(), 2000);

  // DontRoute = 1 is stored as 1 but written as 0: only True writes 1.
  options->DontRoute(nw::Boolean(1));
  EXPECT_EQ(Kernel(fd, SO_DONTROUTE), 0);
  udp->wsBind();  // a new socket: 1 is what is stored, and 1 writes 0
  fd = udp->SocketHandle();
  EXPECT_EQ(Kernel(fd, SO_DONTROUTE), 0);
  EXPECT_EQ(Kernel(fd, SO_SNDBUF), 40000);
}

TEST_F(UdpTest, WithoutReusePropertiesANewSocketKeepsThePlatformsDefaults) {
  Peer plain;
  const int defaultRcv = Kernel(plain.fd(), SO_RCVBUF);
  auto options = udp->SocketOptions();
  options->ReuseProperties(false);
  options->SendBufferSize(30000);
  Bind();
  EXPECT_EQ(Kernel(udp->SocketHandle(), SO_RCVBUF), defaultRcv);
  options->SendBufferSize(30000);  // assigned again: written
  EXPECT_EQ(Kernel(udp->SocketHandle(), SO_RCVBUF), 60000);
}

TEST_F(UdpTest, RegisteringTheSameHandleAgainReappliesNothing) {
  Bind();
  auto options = udp->SocketOptions();
  const int fd = udp->SocketHandle();
  const int value = 12345;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value), 0);
  options->RegisterForUse(fd);
  EXPECT_EQ(Kernel(fd, SO_RCVBUF), 2 * 12345);
}

TEST_F(UdpTest, AfterACloseTheOptionsHoldNoSocket) {
  Bind();
  udp->RemoteHost("somewhere.nw.test");  // closes
  auto options = udp->SocketOptions();
  EXPECT_EQ(options->Handle(), -1);
  EXPECT_EQ(options->IsBinded(), nw::Boolean(false));
  EXPECT_EQ(options->ReceiveBufferSize(), 0);
}

TEST(UdpOptions, AnUnboundSocketIsNotBinded) {
  auto udp = nwUDP::New();
  win::SOCKET s = win::socket(win::WS_AF_INET, win::WS_SOCK_DGRAM, win::WS_IPPROTO_UDP);
  ASSERT_NE(s, win::INVALID_SOCKET);
  auto options = nwSocketUDPOptions::New();
  options->RegisterForUse(s);
  EXPECT_EQ(options->IsBinded(), nw::Boolean(false));
  win::SOCKADDR_IN any{};
  any.sin_family = win::WS_AF_INET;
  any.sin_addr.s_addr = win::inet_addr("127.0.0.1");
  ASSERT_EQ(win::bind(s, reinterpret_cast<win::SOCKADDR*>(&any), sizeof any), 0);
  EXPECT_EQ(options->IsBinded(), nw::Boolean(true));
  options.reset();
  win::closesocket(s);
}
