// The outgoing connection: event sequences for an address, a name, a
// refusal, a failed look-up, the set-up failures and the time-out.
#include "TcpTestSupport.h"

#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "platform/fault.h"

using namespace nwtest;

using Connect = TcpObjectTest;

TEST_F(Connect, ToAnAddress) {
  Fd listener = Listen();
  const uint16_t port = PortOf(listener.get());
  tcp->wsConnect("127.0.0.1", std::to_string(port));
  // wsConnect returns with just the step into state 6 recorded (the new state is written first);
  // the connect's outcome arrives through the message loop that Await runs.
  EXPECT_EQ(log->events, Seq{"StateChange(6,0)"});
  ASSERT_TRUE(log->Await("Connected"));
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(7,6)", "Connected"}));
  // The kernel completes the connection in the listener's backlog, so Connected can come before
  // anything is accepted here.
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(peer.valid());

  EXPECT_EQ(tcp->State(), sckTCPConnected);
  EXPECT_EQ(tcp->RemoteHost(), "127.0.0.1");
  EXPECT_EQ(tcp->RemoteHostIP(), "127.0.0.1");
  // Both ports come from the ephemeral range, above 32767: shown unsigned.
  EXPECT_EQ(tcp->RemotePort(), std::to_string(port));
  sockaddr_in client{};
  socklen_t len = sizeof client;
  ::getpeername(peer.get(), reinterpret_cast<sockaddr*>(&client), &len);
  // Seen from the accepted end, the peer address is the client's local end, so this checks
  // LocalPort against the kernel and not against the object itself.
  EXPECT_EQ(tcp->LocalPort(), ntohs(client.sin_port));
  // A port of 40000 kept in a signed 16-bit value would read as -25536, so a high port is needed
  // for the comparisons above to prove anything.
  EXPECT_GT(tcp->LocalPort(), 32767);
  EXPECT_GT(port, 32767);
}

TEST_F(Connect, ToANameThroughTheResolver) {
  NW_REQUIRE_TEST_NAMESPACE();
  MultiListener named;
  // The first listener picks a free port and the other two must then get that same port on their
  // own addresses; valid() is false if one of them could not.
  ASSERT_TRUE(named.valid());
  tcp->wsConnect(MultiListener::kName, named.Port());
  // A name takes a detour through state 4, and the look-up's answer needs the loop, so the record
  // stops there when the call returns.
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(4,6)"}));
  ASSERT_TRUE(log->Await("Connected"));
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(4,6)", "StateChange(5,4)",
                              "StateChange(6,5)", "StateChange(7,6)", "Connected"}));
  EXPECT_EQ(tcp->RemoteHost(), "multi.nw.test");  // the name as passed
  const Fd* listener = named.For(tcp->RemoteHostIP());  // the peer's own address
  // For() gives nullptr for an address outside the three, so this fatal check has to come before
  // the dereference below.
  ASSERT_NE(listener, nullptr) << tcp->RemoteHostIP();
  EXPECT_EQ(tcp->RemotePort(), named.Port());
  EXPECT_TRUE(AcceptFrom(*listener).valid());
}

TEST_F(Connect, ANameThatDoesNotResolve) {
  NW_REQUIRE_TEST_NAMESPACE();
  tcp->wsConnect("nosuch.nw.test", "80");
  // The state change is the last event of a failed look-up; waiting for the error instead could
  // compare the record too early.
  ASSERT_TRUE(log->Await("StateChange(10,4)"));
  EXPECT_EQ(log->events,
            (Seq{"StateChange(6,0)", "StateChange(4,6)", "Error(11001)", "StateChange(10,4)"}));
  EXPECT_EQ(log->errorTexts, Seq{nw::WinsockErrorText(11001)});
  EXPECT_EQ(tcp->LastErrorCode(), 0);  // the resolver's error is passed on, not stored
}

TEST_F(Connect, ARefusedPort) {
  tcp->wsConnect("127.0.0.1", std::to_string(ClosedPort()));
  ASSERT_TRUE(log->Await("StateChange(0,6)"));
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "Error(10061)", "StateChange(0,6)"}));
  EXPECT_EQ(tcp->SocketHandle(), -1);
}

TEST_F(Connect, EmptyArgumentsTakeTheProperties) {
  Fd listener = Listen();
  tcp->RemoteHost("127.0.0.1");
  tcp->RemotePort(std::to_string(PortOf(listener.get())));
  tcp->wsConnect("", "");
  ASSERT_TRUE(log->Await("Connected"));
}

TEST_F(Connect, AFreshObjectsRemotePortZeroIsATarget) {
  tcp->wsConnect("127.0.0.1");  // RemotePort is "0": a port, not a missing one
  ASSERT_TRUE(log->Await("StateChange(0,6)"));
  // Port 0 passes the target check and is refused by the connect itself, hence 10061 and not the
  // 10014 of a bad address.
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "Error(10061)", "StateChange(0,6)"}));
}

struct BadTarget {
  // GoogleTest finds this friend by argument-dependent lookup; without it a failing case would be
  // shown as the raw bytes of two pointers.
  friend void PrintTo(const BadTarget& c, std::ostream* os) { *os << '"' << c.host << '"'; }
  const char* host;
  const char* port;
};

class ConnectBadAddress : public Connect, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(ConnectBadAddress, RaisesOnlyTheError) {
  tcp->wsConnect(GetParam().host, GetParam().port);
  // Pumping gives any later event time to appear, so the comparison below also shows that nothing
  // follows the error.
  PumpFor(50ms);
  // There is no StateChange(6,0) here: the target is checked before the object leaves the closed
  // state.
  EXPECT_EQ(log->events, Seq{"Error(10014)"});
  EXPECT_EQ(log->errorTexts, Seq{"Bad Address"});
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_EQ(tcp->LastErrorCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, ConnectBadAddress,
                         ::testing::Values(BadTarget{"", ""},                    // no host at all
                                           BadTarget{"", "80"},                  //
                                           BadTarget{"127.0.0.1", "nosuchsvc"},  // unknown service
                                           BadTarget{"127.0.0.1", "65536"},      // beyond 16 bits
                                           BadTarget{"127.0.0.1", "70000"},      //
                                           BadTarget{"127.0.0.1", "-5"},         //
                                           BadTarget{"127.0.0.1", "1e20"}));     // beyond 32 bits

// A refused call leaves the attempt under way alone: it still goes to its
// own target, and reports that target once connected.
class ARefusedConnectDuring : public Connect, public ::testing::WithParamInterface<bool> {};

TEST_P(ARefusedConnectDuring, LeavesTheAttemptsTargetAlone) {
  const bool byName = GetParam();
  if (byName) NW_REQUIRE_TEST_NAMESPACE();
  MultiListener named;
  Fd direct = Listen();
  const std::string host = byName ? MultiListener::kName : "127.0.0.1";
  const std::string port = byName ? named.Port() : std::to_string(PortOf(direct.get()));
  tcp->wsConnect(host, port);
  // Host and port both differ from the first call's, so either one leaking into the running
  // attempt would show in RemoteHost or RemotePort below.
  tcp->wsConnect("127.0.0.5", "nosuchsvc");
  // Stopping on the closed state as well ends the wait at once when the attempt fails; the check
  // after it tells the two outcomes apart.
  ASSERT_TRUE(PumpUntil([&] { return log->Has("Connected") || tcp->State() == sckTCPClosed; }));
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  EXPECT_EQ(log->Count("Error(10014)"), 1);
  EXPECT_EQ(tcp->RemoteHost(), host);
  EXPECT_EQ(tcp->RemotePort(), port);
}

INSTANTIATE_TEST_SUITE_P(Targets, ARefusedConnectDuring, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "AName" : "AnAddress"; });

TEST_F(Connect, AMissingPortAfterACloseIsABadAddress) {
  // A close empties RemotePort; the object's default "0" is gone then.
  Fd listener = Listen();
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(log->Await("Connected"));
  tcp->wsClose();
  log->Clear();
  tcp->wsConnect("127.0.0.1");
  // The same call on a fresh object gets as far as a refusal. Here the error is raised inside
  // wsConnect, so no pumping is needed before the comparison.
  EXPECT_EQ(log->events, Seq{"Error(10014)"});
}

TEST_F(Connect, ReconnectingAConnectedObjectClosesTheOldConnectionFirst) {
  Fd listener = Listen();
  const std::string port = std::to_string(PortOf(listener.get()));
  tcp->wsConnect("127.0.0.1", port);
  ASSERT_TRUE(log->Await("Connected"));
  Fd first = AcceptFrom(listener);
  ASSERT_TRUE(SendAll(first, "old"));
  // Nothing fetches these three bytes, so they are still buffered when the reconnect closes the
  // old connection and must come out through DataUnRead.
  ASSERT_TRUE(log->Await("DataArrival(3)"));
  log->Clear();

  tcp->wsConnect("127.0.0.1", port);
  // The whole close runs inside wsConnect: 7 to 6, Closed, 6 to 0, the unread bytes, and only then
  // 0 to 6 for the new attempt.
  EXPECT_EQ(log->events, (Seq{"StateChange(6,7)", "Closed", "StateChange(0,6)", "DataUnRead(3)",
                              "StateChange(6,0)"}));
  EXPECT_EQ(log->unread, "old");
  ASSERT_TRUE(log->Await("Connected"));
  EXPECT_TRUE(AwaitPeerClose(first));
  EXPECT_TRUE(AcceptFrom(listener).valid());
}

TEST_F(Connect, ALocalPortSetBeforehandIsUsed) {
  const uint16_t local = ClosedPort();  // free now
  Fd listener = Listen();
  tcp->LocalPort(local);
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(log->Await("Connected"));
  Fd peer = AcceptFrom(listener);
  sockaddr_in client{};
  socklen_t len = sizeof client;
  ::getpeername(peer.get(), reinterpret_cast<sockaddr*>(&client), &len);
  // The port is read at the accepted end, which proves that the socket was really bound to it and
  // that the property is not just echoing what was set.
  EXPECT_EQ(ntohs(client.sin_port), local);
  EXPECT_EQ(tcp->LocalPort(), local);
}

TEST_F(Connect, FailedRegistrationEndsInErrorThenClosed) {
  win::fault::FailNext("WSAAsyncSelect");
  tcp->wsConnect("127.0.0.1", "80");
  // All four events are raised before wsConnect returns. The object passes through the error state
  // 9 and ends closed, unlike the case below where no socket could be made.
  EXPECT_EQ(log->events,
            (Seq{"StateChange(6,0)", "Error(11005)", "StateChange(9,6)", "StateChange(0,9)"}));
  EXPECT_EQ(log->errorTexts, Seq{"Can not create async sockets for this class."});
  EXPECT_EQ(tcp->SocketHandle(), -1);
}

TEST_F(Connect, NoSocketLeavesTheObjectInTheErrorState) {
  win::fault::FailNext("socket", win::WSAEMFILE);
  tcp->wsConnect("127.0.0.1", "80");
  EXPECT_EQ(log->events,
            (Seq{"StateChange(6,0)", "Error(10024)", "Error(11005)", "StateChange(9,6)"}));
  EXPECT_EQ(tcp->State(), sckTCPError);
  // The platform's own number is the one stored, although 11005 was raised after it.
  EXPECT_EQ(tcp->LastErrorCode(), 10024);
}

TEST_F(Connect, AResolverThatCannotStartReportsBeforeHostNotFound) {
  win::fault::FailNext("WSAAsyncGetHostByName");
  tcp->wsConnect("some.name.test", "80");
  // The state change falls between the two errors here, whereas a look-up that starts and then
  // fails raises 11001 before it.
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(4,6)", "Error(10093)",
                              "StateChange(10,4)", "Error(11001)"}));
  EXPECT_EQ(log->errorTexts.back(), "Host not found");
  EXPECT_EQ(tcp->State(), sckTCPResolveError);
}

TEST_F(Connect, AnAddressTargetCancelsALookUpStillRunning) {
  NW_REQUIRE_TEST_NAMESPACE();
  MultiListener named;
  Fd direct = Listen();
  tcp->wsConnect(MultiListener::kName, named.Port());
  // No messages are dispatched between the two calls, so the look-up's answer cannot have been
  // handled yet when this one replaces it.
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(direct.get())));
  ASSERT_TRUE(log->Await("Connected"));
  PumpFor(300ms);  // long enough for the name's answer, had it not been cancelled
  EXPECT_EQ(log->Count("Connected"), 1);
  EXPECT_EQ(tcp->RemoteHostIP(), "127.0.0.1");
  EXPECT_FALSE(log->Has("NewSocketHandle"));
}

TEST_F(Connect, WsCloseWhileResolvingStopsTheAttempt) {
  NW_REQUIRE_TEST_NAMESPACE();
  MultiListener named;
  tcp->wsConnect(MultiListener::kName, named.Port());
  tcp->wsClose();
  // An attempt given up during the look-up changes state without raising Closed.
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(4,6)", "StateChange(0,4)"}));
  PumpFor(300ms);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_EQ(tcp->SocketHandle(), -1);
}

// ------------------------------------------------------------- time-out --

// Counts the shared timer's ticks while it lives. Made after the object,
// it hears each tick after the object has handled it.
class TickCounter {
 public:
  // Member initializers run before this body, so counter_ already holds its object when it is
  // subscribed.
  TickCounter() { nw::SubscribeMessage(counter_, nw::NotifyHandle(), nw::kTimerTickMessage); }
  // The body runs before the members are destroyed, so the counter is still alive while it is
  // taken off the list.
  ~TickCounter() { nw::UnsubscribeMessage(counter_.get(), nw::NotifyHandle(), nw::kTimerTickMessage); }
  // A copy would share counter_, and destroying it would end the subscription the original still
  // relies on.
  TickCounter(const TickCounter&) = delete;
  TickCounter& operator=(const TickCounter&) = delete;

  int Ticks() const { return counter_->ticks; }
  // Waits for `count` more ticks.
  bool Await(int count) const {
    // The count is relative: at 3 ticks, Await(2) returns true once 5 are reached and gives up
    // after 5 seconds.
    const int from = Ticks();
    return PumpUntil([&] { return Ticks() >= from + count; }, std::chrono::seconds(count + 3));
  }

 private:
  struct Counter : nwSubclass {
    int32_t WindowProc(int32_t, int32_t iMsg, int32_t, int32_t) override {
      if (iMsg == nw::kTimerTickMessage) ++ticks;
      return 0;
    }
    int ticks = 0;
  };
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};

class ConnectTimeOut : public Connect, public ::testing::WithParamInterface<int16_t> {};

// The time-out is counted in ticks: the error comes while the object
// handles the Nth tick after the connect started, never earlier or later.
TEST_P(ConnectTimeOut, ExactlyOneErrorOnTheNthTick) {
  NW_REQUIRE_TEST_NAMESPACE();
  ASSERT_NE(Blackhole(), nullptr);
  const int16_t ticks = GetParam();
  TickCounter counter;
  int ticksBeforeError = -1;
  auto sub = tcp->Error.Connect([&](int32_t&, std::string&) { ticksBeforeError = counter.Ticks(); });
  tcp->ConnectionTimeOut(ticks);
  // Dropped packets bring neither an acceptance nor a refusal, so the attempt stays pending until
  // the time-out ends it.
  tcp->wsConnect(Blackhole(), "80");
  ASSERT_TRUE(log->Await("Error(10060)", std::chrono::seconds(ticks + 3)));
  // With a time-out of 2, the first tick brings the counter to 1; on the second the object raises
  // the error before the counter hears it, so the handler still reads 1, which is 2 - 1.
  EXPECT_EQ(ticksBeforeError, ticks - 1) << "the error came on another tick than the " << ticks << "th";
  // Two further ticks would expose a count that kept running and raised the error again.
  ASSERT_TRUE(counter.Await(2));
  // On a time-out the state change precedes the error, the reverse of a refused port.
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(0,6)", "Error(10060)"}));
  EXPECT_EQ(log->errorTexts, Seq{"Connection timed out"});
  EXPECT_EQ(tcp->SocketHandle(), -1);
}

INSTANTIATE_TEST_SUITE_P(Ticks, ConnectTimeOut, ::testing::Values(int16_t{2}, int16_t{3}));

// A tick with the time-out at 0 sets the count back: switched on again,
// the time-out runs its full length from there.
TEST_F(Connect, ATimeOutSwitchedOffForATickStartsItsCountAgain) {
  NW_REQUIRE_TEST_NAMESPACE();
  ASSERT_NE(Blackhole(), nullptr);
  TickCounter counter;
  int ticksBeforeError = -1;
  auto sub = tcp->Error.Connect([&](int32_t&, std::string&) { ticksBeforeError = counter.Ticks(); });
  tcp->ConnectionTimeOut(2);
  tcp->wsConnect(Blackhole(), "80");
  ASSERT_TRUE(counter.Await(1));  // one of the two counted
  tcp->ConnectionTimeOut(0);
  // This tick would have been the second of two and raised the error, had the time-out stayed on.
  ASSERT_TRUE(counter.Await(1));
  EXPECT_FALSE(log->Has("Error(10060)"));
  tcp->ConnectionTimeOut(2);
  const int switchedOn = counter.Ticks();
  ASSERT_TRUE(log->Await("Error(10060)", std::chrono::seconds(5)));
  // Say switchedOn is 2. Tick 3 is the first counted and tick 4 raises the error while the counter
  // still reads 3, giving 1. Had the earlier tick been kept, the error would come on tick 3 and
  // give 0.
  EXPECT_EQ(ticksBeforeError - switchedOn, 1) << "the error did not come on the second tick after the time-out was back";
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(0,6)", "Error(10060)"}));
}

TEST_F(Connect, ACompletedConnectNeverTimesOut) {
  TickCounter counter;
  Fd listener = Listen();
  tcp->ConnectionTimeOut(1);
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(log->Await("Connected"));
  Fd peer = AcceptFrom(listener);
  // Two ticks exceed the time-out of one while the connection is open; the second wait below
  // checks the same after the peer has closed.
  ASSERT_TRUE(counter.Await(2));
  peer.Close();
  ASSERT_TRUE(log->Await("StateChange(0,7)"));
  ASSERT_TRUE(counter.Await(2));
  EXPECT_FALSE(log->Has("Error(10060)"));
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "StateChange(7,6)", "Connected", "Closed",
                              "StateChange(0,7)"}));
}

TEST_F(Connect, AConnectFailingAtOnceLeavesNoTimeOutBehind) {
  TickCounter counter;
  tcp->ConnectionTimeOut(1);
  tcp->wsConnect("127.0.0.1", std::to_string(ClosedPort()));
  ASSERT_TRUE(log->Await("StateChange(0,6)"));
  // The refusal has already ended the attempt, so a tick count left running would add Error(10060)
  // to the record within these two ticks.
  ASSERT_TRUE(counter.Await(2));
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "Error(10061)", "StateChange(0,6)"}));
}
