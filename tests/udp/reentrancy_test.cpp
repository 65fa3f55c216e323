// Handlers that call back into the object that raised the event: releasing
// the last reference to it, binding again, changing the remote host (which
// closes the socket) or sending. Run under AddressSanitizer these catch any
// use of a dead object or socket; afterwards the object must still work.
#include "UdpTestSupport.h"

#include <functional>
#include <map>

using namespace nwtest;

namespace {

// The object under test, a plain peer, and a hook that runs an action once
// when the named event is raised.
class Harness {
 public:
  // Members are built in the order they are declared, so udp exists before weak and log take from
  // it.
  Harness() : udp(nwUDP::New()), weak(udp), log(*udp) {}

  // Connects one handler per event, each passing its event's name to fire, which runs the action
  // on the first match. The handlers touch only harness members, so the action may release udp
  // while they are still running.
  void Hook(const std::string& event, std::function<void()> action) {
    action_ = std::move(action);
    event_ = event;
    auto fire = [this](const std::string& name) {
      if (name != event_ || fired) return;
      // Set before the action runs, because the action can raise the same event again: a bind made
      // inside StateChange(2,1) would otherwise call itself without end.
      fired = true;
      action_();
    };
    nwUDP& u = *udp;
    subs_.push_back(u.Error.Connect([fire](int32_t&, std::string&) { fire("Error"); }));
    subs_.push_back(u.DataArrival.Connect([fire](int32_t&) { fire("DataArrival"); }));
    subs_.push_back(
        u.RawDataStream.Connect([fire](nw::ByteArray&, int32_t&, std::string&, int32_t&) { fire("RawDataStream"); }));
    subs_.push_back(u.DataUnRead.Connect([fire](nw::ByteArray&, int32_t&) { fire("DataUnRead"); }));
    subs_.push_back(u.NewSocketHandle.Connect([fire](int32_t&, int32_t&) { fire("NewSocketHandle"); }));
    // The name carries the new state first and then the old one, as numbers, so a scenario can
    // pick out a single transition: StateChange(2,1) is 1 turning into 2.
    subs_.push_back(u.StateChange.Connect([fire](nwUDPState& n, nwUDPState& o) {
      fire("StateChange(" + std::to_string(n) + "," + std::to_string(o) + ")");
    }));
  }

  void Bind() {
    // A failed assertion here leaves only Bind; the caller carries on.
    udp->wsBind();
    ASSERT_EQ(log.state, sckUDPListening);
  }
  // Needs a bound socket, since std::stoi throws when the text holds no number.
  uint16_t Port() const { return static_cast<uint16_t>(std::stoi(udp->LocalPort())); }

  std::shared_ptr<nwUDP> udp;
  // Does not keep the object alive, so it shows whether releasing udp really destroyed it.
  std::weak_ptr<nwUDP> weak;
  EventLog log;
  Peer peer;
  bool fired = false;

 private:
  std::string event_;
  std::function<void()> action_;
  std::vector<nw::Subscription> subs_;
};

// The test runs arrange, clears the log, sets the hook and only then runs trigger, so events
// raised while arranging cannot use up the one action.
struct Scenario {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* event;
  bool needsNamespace;
  std::function<void(Harness&)> arrange;  // runs before the hook is set
  std::function<void(Harness&)> trigger;  // makes the event happen
};

const Scenario kScenarios[] = {
    {"BindOnAPortInUse", "Error", false, [](Harness&) {},
     [](Harness& h) {
       // The peer's own socket holds this port already, which makes the bind fail.
       std::string port = h.peer.PortText();
       h.udp->wsBind(port);
     }},
    {"FatalSend", "Error", false,
     [](Harness& h) {
       // With a bound socket and a dotted address the send needs no look-up. Its 70000 bytes
       // exceed the 65507 that a UDP datagram over IPv4 can carry.
       h.Bind();
       h.udp->RemoteHost("127.0.0.1");
       h.udp->RemotePort(h.peer.PortText());
     },
     [](Harness& h) { h.udp->wsSendData(std::string(70000, 'x')); }},
    {"LookUpFailed", "Error", true,
     [](Harness& h) {
       h.Bind();
       h.udp->RemoteHost("nosuch.nw.test");
       h.udp->RemotePort("9");
     },
     [](Harness& h) { h.udp->wsSendData(std::string("x")); }},
    {"DataArrival", "DataArrival", false, [](Harness& h) { h.Bind(); },
     [](Harness& h) { h.peer.SendTo("data", h.Port()); }},
    {"RawDataStream", "RawDataStream", false,
     [](Harness& h) {
       // Without the buffer a datagram is raised as RawDataStream instead of DataArrival.
       h.udp->UseBuffer(false);
       h.Bind();
     },
     [](Harness& h) { h.peer.SendTo("data", h.Port()); }},
    {"StateChangeToListening", "StateChange(2,1)", false, [](Harness&) {}, [](Harness& h) { h.udp->wsBind(); }},
    {"StateChangeToClosed", "StateChange(1,2)", false, [](Harness& h) { h.Bind(); },
     [](Harness& h) { h.udp->RemoteHost("127.0.0.8"); }},
    {"StateChangeToError", "StateChange(5,1)", false,
     [](Harness&) { win::fault::FailNext("WSAAsyncSelect"); }, [](Harness& h) { h.udp->wsBind(); }},
    {"StateChangeToResolvedHost", "StateChange(4,2)", true,
     [](Harness& h) {
       h.Bind();
       h.udp->RemoteHost("localhost");
       h.udp->RemoteHost("hosts.nw.test");  // 127.0.4.1
       h.udp->RemotePort("9");
       // Changing the host closed the socket bound above. This second bind brings the state back
       // to 2, so the answer to the look-up is seen as StateChange(4,2) and not as a change from
       // 1.
       h.Bind();
     },
     [](Harness& h) { h.udp->wsSendData(std::string("x")); }},
    {"StateChangeToLookUpError", "StateChange(5,2)", true,
     [](Harness& h) {
       h.udp->RemoteHost("nosuch.nw.test");
       h.udp->RemotePort("9");
       h.Bind();
     },
     [](Harness& h) { h.udp->wsSendData(std::string("x")); }},
    {"NewSocketHandle", "NewSocketHandle", false, [](Harness& h) { h.Bind(); },
     [](Harness& h) { h.udp->wsBind(); }},
    {"DataUnRead", "DataUnRead", false,
     [](Harness& h) {
       h.Bind();
       h.peer.SendTo("unread", h.Port());
       // Waits until the six bytes of "unread" are in the object's buffer; only then does closing
       // the socket leave something for DataUnRead to report.
       h.log.Await("DataArrival(6)");
     },
     [](Harness& h) { h.udp->RemoteHost("127.0.0.8"); }},
};

enum class Action { Release, Rebind, ChangeHost, Send };

struct Case {
  // GoogleTest finds this by argument-dependent lookup and prints the scenario's name instead of
  // the raw bytes of the struct.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario->name; }
  // Points into kScenarios, which lives as long as the program, so the registered cases may keep
  // it.
  const Scenario* scenario;
  Action action;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  static const std::map<Action, std::string> names{{Action::Release, "Release"},
                                                   {Action::Rebind, "Rebind"},
                                                   {Action::ChangeHost, "ChangeHost"},
                                                   {Action::Send, "Send"}};
  return std::string(info.param.scenario->name) + "_" + names.at(info.param.action);
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  // Must stay a reference: the cases store the address of s, and that of a loop copy would dangle.
  for (const Scenario& s : kScenarios) {
    for (Action a : {Action::Release, Action::Rebind, Action::ChangeHost, Action::Send}) cases.push_back({&s, a});
  }
  return cases;
}

class HandlerCallsBack : public ::testing::TestWithParam<Case> {
 protected:
  // Cleared on both sides of a test, so that a fault armed but never reached cannot strike in
  // another one.
  void SetUp() override { win::fault::Reset(); }
  void TearDown() override { win::fault::Reset(); }
};

}  // namespace

TEST_P(HandlerCallsBack, TheObjectStaysSoundAndWorksAfterwards) {
  const Scenario& s = *GetParam().scenario;
  const Action action = GetParam().action;
  if (s.needsNamespace) NW_REQUIRE_TEST_NAMESPACE();
  Harness h;
  s.arrange(h);
  h.log.Clear();
  Peer target;  // where a handler's send goes
  // Runs either inside the trigger or later while messages are pumped, so everything it captures
  // by reference has to live until the test ends.
  h.Hook(s.event, [&] {
    switch (action) {
      // Drops the only strong reference while the object is still raising the event.
      case Action::Release: h.udp.reset(); break;
      case Action::Rebind: h.udp->wsBind(); break;
      case Action::ChangeHost: h.udp->RemoteHost("127.0.0.9"); break;
      case Action::Send:
        // A dotted address needs no look-up, so the ping leaves from inside the handler. If this
        // changes the host, the socket is closed and the send has to make a new one.
        h.udp->RemoteHost("127.0.0.1");
        h.udp->RemotePort(target.PortText());
        h.udp->wsSendData(std::string("ping"));
        break;
    }
  });
  s.trigger(h);
  // True at once if the trigger raised the event itself; datagrams and look-ups need the pumping.
  ASSERT_TRUE(PumpUntil([&] { return h.fired; })) << "the event never came";
  // Gives messages still queued for the old socket or object time to arrive, so that a late use of
  // either shows up here.
  PumpFor(100ms);

  if (action == Action::Release) {
    EXPECT_TRUE(h.weak.expired());
    return;
  }
  ASSERT_TRUE(h.udp);
  if (action == Action::Send) {
    std::string got;
    ASSERT_TRUE(target.Receive(got));
    EXPECT_EQ(got, "ping");
  }
  // The operation that raised the event goes on after the handler returns and must not overwrite
  // the state that the handler's bind left.
  if (action == Action::Rebind) {
    EXPECT_EQ(h.log.state, sckUDPListening) << "the handler's bind has the last word";
  }
  // The object still binds, receives and sends.
  h.udp->UseBuffer(true);
  // The action may have left the socket closed, bound or made by a send; binding again gives every
  // case the same starting point.
  h.udp->wsBind();
  ASSERT_EQ(h.log.state, sckUDPListening);
  h.log.Clear();
  ASSERT_TRUE(h.peer.SendTo("check", h.Port()));
  EXPECT_TRUE(h.log.Await("DataArrival(5)"));
  h.udp->RemoteHost("127.0.0.1");
  h.udp->RemotePort(target.PortText());
  h.udp->wsSendData(std::string("after"));
  std::string got;
  ASSERT_TRUE(target.Receive(got));
  // A Send case has already taken its ping above. One more is passed over here, so the check is
  // about the last datagram only.
  if (got == "ping") {
    ASSERT_TRUE(target.Receive(got));
  }
  EXPECT_EQ(got, "after");
}

INSTANTIATE_TEST_SUITE_P(Events, HandlerCallsBack, ::testing::ValuesIn(AllCases()), CaseName);
