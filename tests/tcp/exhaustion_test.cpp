// The process out of descriptors: a listener with a connection waiting and
// a connect that cannot make its socket, and how both recover once
// descriptors are free again. The limit is lowered in this process only
// (support/Descriptors.h); the paths are run once beforehand, so that UBSan's
// vptr check mostly finds their types known already.
#include "TcpTestSupport.h"

#include "support/Descriptors.h"

#include <algorithm>

using namespace nwtest;

namespace {

int CountOf(const Seq& events, const std::string& event) {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

}  // namespace

class Exhaustion : public TcpObjectTest {};

// Every accept that is tried and fails is told, but while no descriptor is
// free it is tried once a tick, not again at once; the waiting connection
// is offered at the first tick after a descriptor came free.
TEST_F(Exhaustion, AListenerTriesOncePerTickAndTakesTheWaitingConnectionWhenItCan) {
  tcp->wsBind();
  ASSERT_EQ(tcp->State(), sckTCPListening);
  {
    Fd warmUp = ConnectTo(static_cast<uint16_t>(tcp->LocalPort()));
    ASSERT_TRUE(log->Await("ConnectionRequest"));
    PumpFor(1100ms);  // a tick
  }
  log->Clear();
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.valid());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(tcp->LocalPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  Exhausted exhausted;
  ASSERT_TRUE(exhausted.Reached());
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  PumpFor(2500ms);
  const Seq during = log->events;
  exhausted.Release();

  // The first attempt at once, then about one a tick.
  EXPECT_GE(CountOf(during, "Error(10024)"), 2);
  EXPECT_LE(CountOf(during, "Error(10024)"), 5);
  EXPECT_EQ(CountOf(during, "Error(10024)"), static_cast<int>(during.size())) << "only the failed accepts";
  EXPECT_EQ(tcp->State(), sckTCPListening);

  ASSERT_TRUE(log->Await("ConnectionRequest", 3s));
  EXPECT_TRUE(AwaitPeerClose(client)) << "nobody allowed it";
  // Accepting goes on as usual.
  log->Clear();
  Fd second = ConnectTo(static_cast<uint16_t>(tcp->LocalPort()));
  EXPECT_TRUE(log->Await("ConnectionRequest", 500ms));
}

TEST_F(Exhaustion, AConnectWithoutASocketEndsInErrorAndALaterConnectSucceeds) {
  Fd listener = Listen();
  const std::string port = std::to_string(PortOf(listener.get()));
  {
    Exhausted exhausted;
    ASSERT_TRUE(exhausted.Reached());
    tcp->wsConnect("127.0.0.1", port);
  }
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "Error(10024)", "Error(11005)", "StateChange(9,6)"}));
  EXPECT_EQ(tcp->State(), sckTCPError);
  log->Clear();
  tcp->wsConnect("127.0.0.1", port);
  ASSERT_TRUE(log->Await("Connected"));
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(peer.valid());
  tcp->wsSendData(std::string("back"));
  EXPECT_EQ(ReadBytes(peer, 4), "back");
}
