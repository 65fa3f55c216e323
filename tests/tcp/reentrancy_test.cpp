// Handlers that call back into the object that raised the event: closing
// it, releasing the last reference to it, or starting something new. Run
// under AddressSanitizer these catch any use of a dead object or socket.
#include "TcpTestSupport.h"

#include <functional>
#include <map>

using namespace nwtest;

namespace {

// Everything a scenario needs: the object under test, a plain peer, a
// listener for reconnections, and a hook that runs an action once when the
// named event is raised.
class Harness {
 public:
  // Members are built in declaration order, so weak and log can both use tcp. The log is attached
  // to the object here, before Hook makes its own subscriptions.
  Harness() : listener(Listen()), spare(Listen()), tcp(nwTCP::New()), weak(tcp), log(*tcp) {}

  // The name is compared with the text each subscription below passes to fire. Every event of the
  // table is subscribed, but only the one stored in event_ runs the action. The lambdas keep a
  // pointer to this harness, so it must stay at its address while they are connected.
  void Hook(const std::string& event, std::function<void()> action) {
    action_ = std::move(action);
    event_ = event;
    auto fire = [this](const std::string& name) {
      if (name != event_ || fired) return;
      // Set before the action runs, because the action can raise the same event again: wsClose
      // inside a Closed handler would otherwise call itself without end.
      fired = true;
      action_();
    };
    nwTCP& t = *tcp;
    subs_.push_back(t.Closed.Connect([fire] { fire("Closed"); }));
    subs_.push_back(t.Connected.Connect([fire] { fire("Connected"); }));
    subs_.push_back(t.Error.Connect([fire](int32_t&, std::string&) { fire("Error"); }));
    subs_.push_back(t.DataArrival.Connect([fire](int32_t&) { fire("DataArrival"); }));
    subs_.push_back(t.RawDataStream.Connect([fire](nw::ByteArray&, int32_t&, nw::Boolean&) { fire("RawDataStream"); }));
    subs_.push_back(t.DataUnRead.Connect([fire](nw::ByteArray&, int32_t&) { fire("DataUnRead"); }));
    subs_.push_back(t.SendComplete.Connect([fire] { fire("SendComplete"); }));
    subs_.push_back(t.NewSocketHandle.Connect([fire](int32_t&, int32_t&) { fire("NewSocketHandle"); }));
    subs_.push_back(t.ConnectionRequest.Connect([fire](nw::Boolean&, int32_t&, std::string&, int32_t&) { fire("ConnectionRequest"); }));
    // The new state comes first and the old one second, so "StateChange(0,7)" means to 0 from 7. A
    // scenario can therefore pick a single transition and let the others pass.
    subs_.push_back(t.StateChange.Connect([fire](nwTCPState& n, nwTCPState& o) {
      fire("StateChange(" + std::to_string(n) + "," + std::to_string(o) + ")");
    }));
  }

  // An ASSERT in here ends only this helper, not the test that called it. A failed connection is
  // recorded as a failure, and the caller still runs on with an invalid peer.
  void ConnectToPeer() {
    tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
    ASSERT_TRUE(log.Await("Connected"));
    peer = AcceptFrom(listener);
    ASSERT_TRUE(peer.valid());
  }

  Fd listener;
  Fd spare;  // where a handler reconnects to
  Fd peer;
  Fd client;  // a client of the object when it listens
  std::shared_ptr<nwTCP> tcp;
  // Does not keep the object alive, so it can tell after tcp.reset() whether some other owner
  // still holds it.
  std::weak_ptr<nwTCP> weak;
  EventLog log;
  // Guards the action against a second run and is also what the test waits for, since after a
  // release there may be no object left to ask.
  bool fired = false;

 private:
  std::string event_;
  std::function<void()> action_;
  // Declared last and so destroyed first, while the object, the log and action_ still exist.
  std::vector<nw::Subscription> subs_;
};

// The name becomes part of the test's name. The event must match the text built in Hook exactly,
// which for a StateChange includes both state numbers.
struct Scenario {
  const char* name;
  const char* event;
  std::function<void(Harness&)> arrange;  // runs before the hook is set
  std::function<void(Harness&)> trigger;  // makes the event happen
};

// Arrange brings the object to the state from which the event can come, and trigger causes it,
// either at once or at a later pump. The cases keep pointers into this array, so it has to outlive
// them.
const Scenario kScenarios[] = {
    {"PeerClosed", "Closed", [](Harness& h) { h.ConnectToPeer(); }, [](Harness& h) { h.peer.Close(); }},
    {"WsClose", "Closed", [](Harness& h) { h.ConnectToPeer(); }, [](Harness& h) { h.tcp->wsClose(); }},
    {"Refused", "Error", [](Harness&) {},
     [](Harness& h) {
       // Listening and then closing yields a port number that was just free, so a connection to it
       // on the loopback address is refused.
       Fd gone = Listen();
       const uint16_t port = PortOf(gone.get());
       gone.Close();
       h.tcp->wsConnect("127.0.0.1", std::to_string(port));
     }},
    {"Reset", "Error", [](Harness& h) { h.ConnectToPeer(); }, [](Harness& h) { Reset(h.peer); }},
    {"DataArrival", "DataArrival", [](Harness& h) { h.ConnectToPeer(); },
     [](Harness& h) { SendAll(h.peer, "data"); }},
    {"DataArrivalAtClose", "DataArrival", [](Harness& h) { h.ConnectToPeer(); },
     [](Harness& h) {
       // The close follows the data directly, so the end of the stream is already on its way when
       // the DataArrival handler runs.
       SendAll(h.peer, "last");
       h.peer.Close();
     }},
    {"RawDataStream", "RawDataStream",
     [](Harness& h) {
       h.tcp->UseBuffer(false);
       h.ConnectToPeer();
     },
     [](Harness& h) { SendAll(h.peer, "data"); }},
    {"DataUnRead", "DataUnRead",
     [](Harness& h) {
       // Nothing reads the six bytes, and waiting for DataArrival(6) makes sure that the object
       // has them before the peer closes. That leaves something to report as unread.
       h.ConnectToPeer();
       SendAll(h.peer, "unread");
       h.log.Await("DataArrival(6)");
     },
     [](Harness& h) { h.peer.Close(); }},
    {"Connected", "Connected", [](Harness&) {},
     [](Harness& h) { h.tcp->wsConnect("127.0.0.1", std::to_string(PortOf(h.listener.get()))); }},
    {"StateChangeToConnected", "StateChange(7,6)", [](Harness&) {},
     [](Harness& h) { h.tcp->wsConnect("127.0.0.1", std::to_string(PortOf(h.listener.get()))); }},
    {"StateChangeToClosed", "StateChange(0,7)", [](Harness& h) { h.ConnectToPeer(); },
     [](Harness& h) { h.peer.Close(); }},
    {"StateChangeToConnecting", "StateChange(6,0)", [](Harness&) {},
     [](Harness& h) { h.tcp->wsConnect("127.0.0.1", std::to_string(PortOf(h.listener.get()))); }},
    {"SendComplete", "SendComplete", [](Harness& h) { h.ConnectToPeer(); },
     [](Harness& h) { h.tcp->wsSendData(std::string("x")); }},
    {"NewSocketHandle", "NewSocketHandle", [](Harness& h) { h.tcp->wsBind(); },
     [](Harness& h) { h.tcp->wsBind(); }},
    {"ConnectionRequest", "ConnectionRequest", [](Harness& h) { h.tcp->wsBind(); },
     [](Harness& h) { h.client = ConnectTo(static_cast<uint16_t>(h.tcp->LocalPort())); }},
};

enum class Action { Close, Release, Reconnect };

// PrintTo makes a failure message show the scenario's name instead of the raw bytes of the struct.
struct Case {
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario->name; }
  const Scenario* scenario;
  Action action;
};

// Gives names such as "PeerClosed_Close". An action added to the enum needs an entry in the map as
// well, because at() throws for a missing key.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const std::map<Action, std::string> names{
      {Action::Close, "Close"}, {Action::Release, "Release"}, {Action::Reconnect, "Reconnect"}};
  return std::string(info.param.scenario->name) + "_" + names.at(info.param.action);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  // Taken by reference because the address of s is stored: a copy would be gone after its turn of
  // the loop. The 15 scenarios times 3 actions give 45 cases.
  for (const Scenario& s : kScenarios) {
    for (Action a : {Action::Close, Action::Release, Action::Reconnect}) cases.push_back({&s, a});
  }
  return cases;
}

class HandlerCallsBack : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(HandlerCallsBack, TheObjectStaysSoundAndTheHandlersOperationWins) {
  const Scenario& s = *GetParam().scenario;
  const Action action = GetParam().action;
  Harness h;
  s.arrange(h);
  h.log.Clear();
  const std::string spare = std::to_string(PortOf(h.spare.get()));
  // Set only after arrange, so events of the preparation cannot use up the one run. With
  // NewSocketHandle, for instance, arrange has already bound once, and it is the second wsBind
  // that must fire the hook.
  h.Hook(s.event, [&] {
    switch (action) {
      case Action::Close: h.tcp->wsClose(); break;
      // Drops the harness's reference while the object is still raising the event, so the code
      // that raised it continues after its last outside owner has gone.
      case Action::Release: h.tcp.reset(); break;
      case Action::Reconnect: h.tcp->wsConnect("127.0.0.1", spare); break;
    }
  });
  s.trigger(h);
  ASSERT_TRUE(PumpUntil([&] { return h.fired; })) << "the event never came";
  // Gives late events time to arrive. A second Closed, or a leftover event for a released object,
  // would only show up after the action has returned.
  PumpFor(200ms);

  // A socket is closed at most once, and only reported once.
  EXPECT_LE(h.log.Count("Closed"), 1);
  switch (action) {
    case Action::Close:
      ASSERT_TRUE(h.tcp);
      EXPECT_EQ(h.tcp->State(), sckTCPClosed);
      EXPECT_EQ(h.tcp->SocketHandle(), -1);
      // Scenarios that never connected have no valid peer, and those skip this check. For the
      // others the peer must see its stream end, which shows that the real socket was closed and
      // not just forgotten.
      if (h.peer.valid()) {
        EXPECT_TRUE(AwaitPeerClose(h.peer));
      }
      if (h.client.valid()) {
        EXPECT_TRUE(AwaitPeerClose(h.client));
      }
      break;
    case Action::Release:
      // A reference still held by the object's own machinery after the pumping would make this
      // fail.
      EXPECT_TRUE(h.weak.expired());
      if (h.peer.valid()) {
        EXPECT_TRUE(AwaitPeerClose(h.peer));
      }
      break;
    case Action::Reconnect: {
      ASSERT_TRUE(h.tcp);
      ASSERT_TRUE(PumpUntil([&] { return h.tcp->State() == sckTCPConnected; }));
      Fd fresh = AcceptFrom(h.spare);
      ASSERT_TRUE(fresh.valid());
      // In the scenarios that connect by themselves there are two targets, listener and spare. The
      // port shows that the handler's connection won over the one that raised the event.
      EXPECT_EQ(h.tcp->RemotePort(), spare);
      // A state of connected alone could hide a socket closed underneath, so four bytes are sent
      // through it.
      h.tcp->wsSendData(std::string("ping"));
      EXPECT_EQ(ReadBytes(fresh, 4), "ping");
      if (h.peer.valid()) {
        EXPECT_TRUE(AwaitPeerClose(h.peer));
      }
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Events, HandlerCallsBack, ::testing::ValuesIn(AllCases()), CaseName);

// ---------------------------------------------------------------- specifics --

TEST(TcpReentrancy, ClosedHandlerClosingAgainSeesOneCloseSequence) {
  Harness h;
  h.ConnectToPeer();
  h.log.Clear();
  // The nested wsClose runs while the outer close is still raising Closed. It must neither raise
  // Closed again nor keep the outer close from announcing its StateChange.
  auto sub = h.tcp->Closed.Connect([&] { h.tcp->wsClose(); });
  h.peer.Close();
  ASSERT_TRUE(h.log.Await("StateChange(0,7)"));
  PumpFor(100ms);
  EXPECT_EQ(h.log.events, (Seq{"Closed", "StateChange(0,7)"}));
}

TEST(TcpReentrancy, AStateChangeHandlerThatAlwaysClosesSeesTheCloseOnce) {
  Harness h;
  h.ConnectToPeer();
  // Two bytes are left unread so that the close has one more event to raise after the StateChange.
  // The handler's wsClose must not swallow DataUnRead(2) or cause it twice.
  ASSERT_TRUE(SendAll(h.peer, "12"));
  ASSERT_TRUE(h.log.Await("DataArrival(2)"));
  h.log.Clear();
  auto sub = h.tcp->StateChange.Connect([&](nwTCPState&, nwTCPState&) { h.tcp->wsClose(); });
  h.peer.Close();
  ASSERT_TRUE(h.log.Await("DataUnRead(2)"));
  PumpFor(100ms);
  EXPECT_EQ(h.log.events, (Seq{"Closed", "StateChange(0,7)", "DataUnRead(2)"}));
  EXPECT_EQ(h.tcp->State(), sckTCPClosed);
}

TEST(TcpReentrancy, AHandlerThatAdoptsAndClosesDoesNotLoseTheListener) {
  Harness h;
  h.tcp->wsBind();
  auto other = nwTCP::New();
  // bAllow stays False: the offer is closed after the event, unless its
  // adopter has already let it go.
  auto sub = h.tcp->ConnectionRequest.Connect([&](nw::Boolean&, int32_t& id, std::string&, int32_t&) {
    other->wsAccept(id);
    other->wsClose();  // the number is free again: nobody may close it a second time
    // Linux hands out the lowest free descriptor, so this new socket can get the number that was
    // just closed. If the listening object then closed the offer by that number, it would end this
    // connection, and the state check after the pumping would show it.
    other->wsConnect("127.0.0.1", std::to_string(PortOf(h.spare.get())));
  });
  h.client = ConnectTo(static_cast<uint16_t>(h.tcp->LocalPort()));
  ASSERT_TRUE(PumpUntil([&] { return other->State() == sckTCPConnected; }));
  Fd fresh = AcceptFrom(h.spare);
  PumpFor(100ms);
  EXPECT_EQ(other->State(), sckTCPConnected);
  EXPECT_EQ(h.tcp->State(), sckTCPListening);
  EXPECT_TRUE(AwaitPeerClose(h.client));
}

TEST(TcpReentrancy, ARetryFromTheResolversErrorIsAnsweredToo) {
  NW_REQUIRE_TEST_NAMESPACE();
  Harness h;
  int retries = 0;
  auto sub = h.tcp->Error.Connect([&](int32_t&, std::string&) {
    // Only the first error retries; the second is left to end the attempt.
    if (retries++ == 0) h.tcp->wsConnect("nosuch.nw.test", "80");
  });
  h.tcp->wsConnect("nosuch.nw.test", "80");
  ASSERT_TRUE(h.log.Await("StateChange(10,4)"));
  // The retry starts inside the first Error, while the state is 4, hence StateChange(6,4). The
  // final StateChange(10,4) appears once: the first failure does not announce it after the retry
  // has taken over.
  EXPECT_EQ(h.log.events, (Seq{"StateChange(6,0)", "StateChange(4,6)", "Error(11001)", "StateChange(6,4)",
                               "StateChange(4,6)", "Error(11001)", "StateChange(10,4)"}));
}

TEST(TcpReentrancy, AskingForTheSameNameOnceResolvedStillConnects) {
  NW_REQUIRE_TEST_NAMESPACE();
  Harness h;
  MultiListener named;
  bool again = true;
  auto sub = h.tcp->StateChange.Connect([&](nwTCPState& n, nwTCPState&) {
    // The state is tested first, so the flag is used up only by a resolved host. It is cleared
    // before the call, because the second request passes through the same state and would
    // otherwise ask again forever.
    if (n == sckTCPResolvedHost && std::exchange(again, false)) h.tcp->wsConnect(MultiListener::kName, named.Port());
  });
  h.tcp->wsConnect(MultiListener::kName, named.Port());
  ASSERT_TRUE(h.log.Await("Connected"));
  PumpFor(200ms);
  EXPECT_EQ(h.log.Count("Connected"), 1);
  // The object chooses which of the name's addresses to use, so the matching listener is looked up
  // by the address it reports.
  const Fd* listener = named.For(h.tcp->RemoteHostIP());
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(AcceptFrom(*listener).valid());
}

TEST(TcpReentrancy, ReleasingTheObjectInsideItsResolverAnswer) {
  NW_REQUIRE_TEST_NAMESPACE();
  Harness h;
  MultiListener named;
  auto sub = h.tcp->StateChange.Connect([&](nwTCPState& n, nwTCPState&) {
    if (n == sckTCPResolvedHost) h.tcp.reset();
  });
  h.tcp->wsConnect(MultiListener::kName, named.Port());
  // The object is gone when this succeeds, so the test watches the weak reference and not the
  // state.
  ASSERT_TRUE(PumpUntil([&] { return h.weak.expired(); }));
  PumpFor(100ms);
}

// A handler of the close's StateChange that connects again: the object
// passes through every state on the way, each change announced once.
TEST(TcpReentrancy, AReconnectFromTheClosesStateChangeAnnouncesEveryChange) {
  Harness h;
  h.ConnectToPeer();
  h.log.Clear();
  const std::string spare = std::to_string(PortOf(h.spare.get()));
  auto sub = h.tcp->StateChange.Connect([&](nwTCPState& n, nwTCPState& o) {
    // The old state is tested too. The new connect announces StateChange(0,6) on its way, and a
    // test for closed alone would start yet another connect there.
    if (n == sckTCPClosed && o == sckTCPConnected) h.tcp->wsConnect("127.0.0.1", spare);
  });
  h.peer.Close();
  ASSERT_TRUE(h.log.Await("Connected"));
  // The handler's connect first reports 7 as the old state, not 0: the change to closed was
  // announced but had not yet taken effect.
  EXPECT_EQ(h.log.events, (Seq{"Closed", "StateChange(0,7)", "StateChange(6,7)", "StateChange(0,6)",
                               "StateChange(6,0)", "StateChange(7,6)", "Connected"}));
  EXPECT_TRUE(AcceptFrom(h.spare).valid());
}

// Calls that only report Error(10014) start nothing, so the close that
// raised the StateChange still ends in sckTCPClosed.
struct RefusedCall {
  friend void PrintTo(const RefusedCall& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::function<void(nwTCP&)> call;
  Seq events;  // from the peer's close on
};

class ACallThatIsRefused : public ::testing::TestWithParam<RefusedCall> {};

TEST_P(ACallThatIsRefused, LeavesTheCloseToFinish) {
  Harness h;
  h.ConnectToPeer();
  h.log.Clear();
  auto sub = h.tcp->StateChange.Connect([&](nwTCPState& n, nwTCPState&) {
    // Runs at every announced change to closed, so a refused call that announced such a change
    // itself would come back here.
    if (n == sckTCPClosed) GetParam().call(*h.tcp);
  });
  h.peer.Close();
  ASSERT_TRUE(h.log.Await("StateChange(0,7)"));
  PumpFor(100ms);
  EXPECT_EQ(h.log.events, GetParam().events);
  EXPECT_EQ(h.tcp->State(), sckTCPClosed);
  EXPECT_EQ(h.tcp->SocketHandle(), -1);
}

// Accepting -1 is refused silently, while the other two calls report an Error. That Error follows
// StateChange(0,7) because the call is made from inside its handler.
INSTANTIATE_TEST_SUITE_P(
    Calls, ACallThatIsRefused,
    ::testing::Values(
        RefusedCall{"ConnectToAnUnknownService",
                    [](nwTCP& tcp) { tcp.wsConnect("127.0.0.1", "nosuchsvc"); },
                    {"Closed", "StateChange(0,7)", "Error(10014)"}},
        RefusedCall{"BindBeyondSixteenBits",
                    [](nwTCP& tcp) {
                      // The largest 16-bit port is 65535, so 70000 is a valid number but not a
                      // valid port.
                      std::string port = "70000";
                      tcp.wsBind(port);
                    },
                    {"Closed", "StateChange(0,7)", "Error(10014)"}},
        RefusedCall{"AcceptOfNoSocket", [](nwTCP& tcp) { tcp.wsAccept(-1); }, {"Closed", "StateChange(0,7)"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// wsClose from a StateChange of wsConnect stops the attempt, and the object
// says so: it ends in sckTCPClosed, whatever had been announced.
struct CloseWhile {
  friend void PrintTo(const CloseWhile& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* host;
  nwTCPState announced;
  Seq events;
};

class WsCloseFromAConnectsStateChange : public ::testing::TestWithParam<CloseWhile> {};

TEST_P(WsCloseFromAConnectsStateChange, EndsClosed) {
  const CloseWhile& c = GetParam();
  Harness h;
  auto sub = h.tcp->StateChange.Connect([&](nwTCPState& n, nwTCPState&) {
    if (n == c.announced) h.tcp->wsClose();
  });
  h.tcp->wsConnect(c.host, std::to_string(PortOf(h.listener.get())));
  // A fixed pump instead of an await, because the test also has to see that nothing more comes
  // after the expected events.
  PumpFor(200ms);
  EXPECT_EQ(h.log.events, c.events);
  EXPECT_EQ(h.tcp->State(), sckTCPClosed);
  EXPECT_EQ(h.tcp->SocketHandle(), -1);
}

// When wsClose comes during StateChange(6,0) the old state was 0 already, so going back to it
// announces nothing. During StateChange(4,6) the object still counts as 6, so the close announces
// StateChange(0,6).
INSTANTIATE_TEST_SUITE_P(
    States, WsCloseFromAConnectsStateChange,
    ::testing::Values(CloseWhile{"Connecting", "127.0.0.1", sckTCPConnecting, {"StateChange(6,0)"}},
                      CloseWhile{"ResolvingHost", "some.name.test", sckTCPResolvingHost,
                                 {"StateChange(6,0)", "StateChange(4,6)", "StateChange(0,6)"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Inside the StateChange of one socket's close, a handler adopts another
// connection and closes it again: that second close is a change of its own
// and is announced like any other.
TEST(TcpReentrancy, AnotherSocketsCloseInsideACloseIsAnnouncedToo) {
  Harness h;
  auto listener = nwTCP::New();
  listener->wsBind();
  ASSERT_EQ(listener->State(), sckTCPListening);
  int32_t offered = -1;
  auto allow = listener->ConnectionRequest.Connect([&](nw::Boolean& bAllow, int32_t& id, std::string&, int32_t&) {
    // Allowing the connection keeps the offered socket open after the event, so another object can
    // adopt it later by its number.
    bAllow = true;
    offered = id;
  });
  h.client = ConnectTo(static_cast<uint16_t>(listener->LocalPort()));
  ASSERT_TRUE(PumpUntil([&] { return offered != -1; }));
  h.ConnectToPeer();
  h.log.Clear();
  bool once = true;
  auto sub = h.tcp->StateChange.Connect([&](nwTCPState& n, nwTCPState&) {
    // The adopted socket's own close announces a change to closed as well. Without the flag the
    // handler would try to accept the same number a second time.
    if (n != sckTCPClosed || !std::exchange(once, false)) return;
    h.tcp->wsAccept(offered);
    h.tcp->wsClose();
  });
  h.peer.Close();
  ASSERT_TRUE(h.log.Await("StateChange(0,7)"));
  PumpFor(100ms);
  // The first StateChange(0,7) belongs to the peer's close. The four events after it come from the
  // nested wsAccept and wsClose, and the outer close adds nothing once they are done.
  EXPECT_EQ(h.log.events, (Seq{"Closed", "StateChange(0,7)", "Connected", "StateChange(7,0)", "Closed",
                               "StateChange(0,7)"}));
  EXPECT_EQ(h.tcp->State(), sckTCPClosed);
  EXPECT_TRUE(AwaitPeerClose(h.client));
}
