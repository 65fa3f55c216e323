// Ports that tests cannot choose: the auth service's 113 and the highest
// port, 65535. Only inside the test namespace (its own services file, no
// one else's listeners), and under the ident port's ctest lock.
#include "TcpTestSupport.h"

#include "norvane5/nwSocketOptions.h"

using namespace nwtest;

namespace {

class FixedPort : public TcpObjectTest {
 protected:
  void SetUp() override {
    TcpObjectTest::SetUp();
    NW_REQUIRE_TEST_NAMESPACE();
  }
};

TEST_F(FixedPort, AServiceNameIsLookedUpForTcpToConnect) {
  Fd listener = Listen("127.0.0.1", 113);
  ASSERT_TRUE(listener.valid());
  tcp->wsConnect("127.0.0.1", "auth");
  ASSERT_TRUE(log->Await("Connected"));
  EXPECT_EQ(tcp->RemotePort(), "113");
}

TEST_F(FixedPort, AServiceNameListensOnItsPort) {
  // The ident server's tests leave connections of port 113 waiting out
  // their close (TIME_WAIT), which only an address-reusing bind passes.
  tcp->SocketOptions()->ReuseAddress(true);
  std::string lPort = "auth";
  tcp->wsBind(lPort);
  EXPECT_EQ(log->events, Seq{"StateChange(2,0)"});
  EXPECT_EQ(tcp->LocalPort(), 113);
}

// The highest port is a port (65536 is refused: see the bad-address tests).
TEST_F(FixedPort, ConnectReachesPort65535) {
  Fd listener = Listen("127.0.0.1", 65535);
  ASSERT_TRUE(listener.valid());
  tcp->wsConnect("127.0.0.1", "65535");
  ASSERT_TRUE(log->Await("Connected"));
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(7,6)", "Connected"}));
  EXPECT_EQ(tcp->RemotePort(), "65535");
}

TEST_F(FixedPort, BindListensOnPort65535) {
  std::string lPort = "65535";
  tcp->wsBind(lPort);
  EXPECT_EQ(log->events, Seq{"StateChange(2,0)"});
  EXPECT_EQ(tcp->LocalPort(), 65535);
  Fd client = ConnectTo(65535);
  EXPECT_TRUE(client.valid());
}

}  // namespace
