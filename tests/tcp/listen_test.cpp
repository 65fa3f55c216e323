// The server side: wsBind on the ports it can be given, the connections it
// offers through ConnectionRequest and the ways a handler can answer them.
#include "TcpTestSupport.h"

#include "core/Session.h"
#include "norvane5/nwSocketOptions.h"
#include "platform/fault.h"
#include "platform/win.h"

#include <algorithm>
#include <functional>

using namespace nwtest;

namespace {

// Fixture for the tests that put the object in the listening role. The tests drive tcp and then
// compare what its event log recorded, so the exact order of events is part of what they check.
class Listener : public TcpObjectTest {
 protected:

  // Binds to any free port and checks it listens.
  void Bind() {
    tcp->wsBind();
    ASSERT_EQ(tcp->State(), sckTCPListening);
    ASSERT_NE(tcp->LocalPort(), 0);
    // The bind itself logs StateChange(2,0). Clearing it here lets the tests that call Bind
    // compare only the events that come after.
    log->Clear();
  }
  // Only meaningful while the object listens. Bind has checked that the port is not 0.
  uint16_t Port() const { return static_cast<uint16_t>(tcp->LocalPort()); }

};

// Borrows a port from the system by listening on it briefly. The probe ends with this function, so
// the number is free again for the test's own bind.
uint16_t FreePort() {
  Fd probe = Listen("0.0.0.0");
  return PortOf(probe.get());
}

// The client's own end of the connection, which is the number the accepting side must report as
// its remote port.
uint16_t PeerPortOf(const Fd& fd) { return PortOf(fd.get()); }

}  // namespace

TEST_F(Listener, BindsAChosenPort) {
  const uint16_t port = FreePort();
  std::string lPort = std::to_string(port);
  tcp->wsBind(lPort);
  // The new state comes first and the old one second: from closed (0) to listening (2).
  EXPECT_EQ(log->events, Seq{"StateChange(2,0)"});
  EXPECT_EQ(tcp->LocalPort(), port);
  // A variable that named a port keeps its text; only an empty one is filled in.
  EXPECT_EQ(lPort, std::to_string(port));
  EXPECT_EQ(tcp->SocketOptions()->Listening().Value(), 1);
  Fd client = ConnectTo(port);
  ASSERT_TRUE(client.valid());
}

TEST_F(Listener, PortZeroTakesAnyFreePortAndTellsIt) {
  std::string lPort;
  tcp->wsBind(lPort);
  EXPECT_EQ(lPort, "0");  // the empty variable receives LocalPort's text
  EXPECT_EQ(tcp->State(), sckTCPListening);
  // The port really chosen has to be read from LocalPort, because the text handed back still says
  // "0".
  ASSERT_GT(tcp->LocalPort(), 0);
  EXPECT_TRUE(ConnectTo(Port()).valid());
}

// What the port look-up answers with "no port" (-1) -- an unknown service
// name, or -1 itself -- listens on any free port, as "0" does.
TEST_F(Listener, AnUnknownServiceNameListensOnAnyFreePort) {
  for (const char* port : {"nosuchservice", "-1"}) {
    std::string lPort = port;
    tcp->wsBind(lPort);
    EXPECT_EQ(tcp->State(), sckTCPListening) << port;
    EXPECT_GT(tcp->LocalPort(), 0) << port;
    // The text stays as the caller wrote it, though the port in use is another one.
    EXPECT_EQ(lPort, port);
    // Each round must start from a closed object, or the second bind would replace a listening
    // socket instead of opening a first one.
    tcp->wsClose();
  }
}

TEST_F(Listener, APortInUseIsReportedAndClosedSilently) {
  Fd taken = Listen("0.0.0.0");
  std::string lPort = std::to_string(PortOf(taken.get()));
  tcp->wsBind(lPort);
  // The state never left closed, so no StateChange comes with the error.
  EXPECT_EQ(log->events, Seq{"Error(10048)"});
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_EQ(tcp->SocketHandle(), -1);
  EXPECT_EQ(tcp->LastErrorCode(), 10048);
}

TEST_F(Listener, APortBeyondSixteenBitsIsABadAddress) {
  // 65536 is the first value that does not fit. Cut to sixteen bits it would become 0 and 70000
  // would become 4464, so a bind that merely truncated would listen on a wrong port instead of
  // failing.
  for (const char* port : {"65536", "70000"}) {
    std::string lPort = port;
    // Without this the second round would still hold the first round's error.
    log->Clear();
    tcp->wsBind(lPort);
    EXPECT_EQ(log->events, Seq{"Error(10014)"}) << port;
    EXPECT_EQ(tcp->SocketHandle(), -1) << port;
  }
}

TEST_F(Listener, FailedRegistrationEndsInErrorThenClosed) {
  // The fault has to be set before the bind, which makes the call that is to fail.
  win::fault::FailNext("WSAAsyncSelect");
  tcp->wsBind();
  // The error is told first, then the state passes through 9 back to 0. There is no
  // StateChange(2,0), so handlers never see the object as listening.
  EXPECT_EQ(log->events, (Seq{"Error(11005)", "StateChange(9,0)", "StateChange(0,9)"}));
  EXPECT_EQ(tcp->SocketHandle(), -1);
}

TEST_F(Listener, BindingAgainReplacesTheSocket) {
  Bind();
  const int32_t old = tcp->SocketHandle();
  tcp->wsBind();
  // The new handle is announced before the old socket's state goes to closed, and then listening
  // starts again. No Closed is raised for the replaced listener.
  EXPECT_EQ(log->events, (Seq{"NewSocketHandle", "StateChange(0,2)", "StateChange(2,0)"}));
  ASSERT_EQ(log->handles.size(), 1u);
  // The event carries the old handle first, then the new one, so an owner that keeps a table by
  // handle can move its entry.
  EXPECT_EQ(log->handles[0].first, old);
  EXPECT_EQ(log->handles[0].second, tcp->SocketHandle());
}

TEST_F(Listener, BindingAConnectedObjectClosesItWithoutClosed) {
  Fd server = Listen();
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(server.get())));
  ASSERT_TRUE(log->Await("Connected"));
  Fd peer = AcceptFrom(server);
  ASSERT_TRUE(SendAll(peer, "left"));
  // The four bytes must be in the object's buffer before it is bound again, as the test expects
  // them back as unread.
  ASSERT_TRUE(log->Await("DataArrival(4)"));
  log->Clear();
  std::string lPort = "0";  // an empty one would ask for the connection's own local port
  tcp->wsBind(lPort);
  // The old connection is wound up completely, its unfetched bytes included, before listening
  // begins. A handler of DataUnRead therefore runs before StateChange(2,0).
  EXPECT_EQ(log->events, (Seq{"NewSocketHandle", "StateChange(0,7)", "DataUnRead(4)", "StateChange(2,0)"}));
  EXPECT_TRUE(AwaitPeerClose(peer));
}

TEST_F(Listener, TwoClientsInQuickSuccessionGetTheirOwnRequests) {
  Bind();
  // Allowing without adopting keeps both connections open after the handler returns, so their ids
  // can still be accepted further down.
  auto allow = tcp->ConnectionRequest.Connect(
      [](nw::Boolean& bAllow, int32_t&, std::string&, int32_t&) { bAllow = true; });
  Fd first = ConnectTo(Port());
  Fd second = ConnectTo(Port());
  ASSERT_TRUE(PumpUntil([&] { return log->requests.size() == 2; }));
  EXPECT_NE(log->requests[0], log->requests[1]);
  EXPECT_EQ(log->requestPeers[0], (std::pair<std::string, int32_t>("127.0.0.1", PeerPortOf(first))));
  EXPECT_EQ(log->requestPeers[1], (std::pair<std::string, int32_t>("127.0.0.1", PeerPortOf(second))));
  // Read as a signed 16-bit number, port 40000 would show as -25536. The check relies on client
  // ports being handed out from 32768 up, as Linux does by default.
  EXPECT_GT(log->requestPeers[0].second, 32767);  // shown unsigned
  EXPECT_EQ(tcp->State(), sckTCPListening);

  // Each request is its own client's connection.
  auto one = nwTCP::New();
  auto two = nwTCP::New();
  one->wsAccept(log->requests[0]);
  two->wsAccept(log->requests[1]);
  EXPECT_EQ(one->RemotePort(), std::to_string(PeerPortOf(first)));
  EXPECT_EQ(two->RemotePort(), std::to_string(PeerPortOf(second)));
  // Different bytes go out on the two connections, so that a mix-up of the requests would show at
  // the clients.
  one->wsSendData(std::string("1"));
  two->wsSendData(std::string("2"));
  EXPECT_EQ(ReadBytes(first, 1), "1");
  EXPECT_EQ(ReadBytes(second, 1), "2");
}

// The log only records the offers and no handler sets bAllow, so both connections are refused by
// default.
TEST_F(Listener, ConnectionsNobodyAllowsAreClosedAndTheListenerGoesOn) {
  Bind();
  Fd first = ConnectTo(Port());
  Fd second = ConnectTo(Port());
  ASSERT_TRUE(PumpUntil([&] { return log->requests.size() == 2; }));
  EXPECT_TRUE(AwaitPeerClose(first));
  EXPECT_TRUE(AwaitPeerClose(second));
  EXPECT_EQ(tcp->State(), sckTCPListening);
}

// ------------------------------------------------- ConnectionRequest handlers --

struct Answer {
  // Lets GoogleTest print a case by its name.
  friend void PrintTo(const Answer& c, std::ostream* os) { *os << '"' << c.name << '"'; }
  const char* name;
  // What the handler does with the offer; `other` is a second, fresh object.
  std::function<void(nw::Boolean& allow, int32_t id, nwTCP& listener, nwTCP& other)> handler;
  bool clientClosed;     // the client sees its connection end
  // The object expected to hold the live connection afterwards. It is nullptr for AdoptAndRefuse
  // too, where the other object accepts but is closed again.
  const char* adopter;   // "other", "listener" or nullptr
  // Listed without DataArrival(2) and SendComplete, which the test removes from the adopter's log
  // before comparing.
  Seq listenerEvents;    // after the offer
  Seq otherEvents;
};

class Offer : public Listener, public ::testing::WithParamInterface<Answer> {};

// Runs one answer from the table against a real client, checks what the client sees, then
// exchanges data with the adopter if there is one, and finally compares the logs of both objects.
TEST_P(Offer, TheHandlersAnswerDecides) {
  const Answer& a = GetParam();
  Bind();
  // Read before the offer, because a listener that adopts the connection stops listening. The
  // adopted connection must report this same port as its local one.
  const uint16_t listenPort = Port();
  auto other = nwTCP::New();
  EventLog otherLog(*other);
  auto sub = tcp->ConnectionRequest.Connect([&](nw::Boolean& allow, int32_t& id, std::string&, int32_t&) {
    a.handler(allow, id, *tcp, *other);
  });
  Fd client = ConnectTo(Port());
  ASSERT_TRUE(SendAll(client, "hi"));  // before anyone adopts the connection
  ASSERT_TRUE(log->Await("ConnectionRequest"));

  if (a.clientClosed) {
    EXPECT_TRUE(AwaitPeerClose(client));
  } else {
    std::string ignored;
    // Gives a wrongly closed connection time to show at the client before it is read.
    PumpFor(200ms);
    EXPECT_TRUE(ReadSome(client, ignored)) << "the client's connection was closed";
  }
  if (a.adopter != nullptr) {
    nwTCP& adopter = std::string(a.adopter) == "other" ? *other : *tcp;
    EventLog& adopterLog = std::string(a.adopter) == "other" ? otherLog : *log;
    EXPECT_EQ(adopter.State(), sckTCPConnected);
    EXPECT_EQ(adopter.RemoteHost(), "127.0.0.1");
    EXPECT_EQ(adopter.RemoteHostIP(), "127.0.0.1");
    EXPECT_EQ(adopter.RemotePort(), std::to_string(PeerPortOf(client)));
    EXPECT_EQ(adopter.LocalPort(), listenPort);
    // Bytes sent before the adoption arrive, and the new owner can answer.
    ASSERT_TRUE(adopterLog.Await("DataArrival(2)"));
    adopter.wsSendData(std::string("hello"));
    EXPECT_EQ(ReadBytes(client, 5), "hello");
    // These two events come from the exchange above and not from the handler's answer, so they are
    // taken out to leave only the adoption's own events for the table.
    adopterLog.events.erase(std::remove_if(adopterLog.events.begin(), adopterLog.events.end(),
                                           [](const std::string& e) { return e == "DataArrival(2)" || e == "SendComplete"; }),
                            adopterLog.events.end());
  }
  EXPECT_EQ(log->events, a.listenerEvents);
  // Both logs are compared in every case, so an event raised on the wrong object fails the test.
  EXPECT_EQ(otherLog.events, a.otherEvents);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Offer,
    ::testing::Values(
        Answer{"Ignore", [](nw::Boolean&, int32_t, nwTCP&, nwTCP&) {}, true, nullptr,
               Seq{"ConnectionRequest"}, Seq{}},
        Answer{"AcceptIntoAnother",
               [](nw::Boolean& allow, int32_t id, nwTCP&, nwTCP& other) {
                 allow = true;
                 other.wsAccept(id);
               },
               false, "other", Seq{"ConnectionRequest"}, Seq{"Connected", "StateChange(7,0)"}},
        Answer{"AdoptOnTheListener",
               [](nw::Boolean& allow, int32_t id, nwTCP& listener, nwTCP&) {
                 // The object gives up its listening socket for the connection: it goes from 2 to
                 // 0 before Connected and StateChange(7,0).
                 allow = true;
                 listener.wsAccept(id);
               },
               false, "listener",
               Seq{"ConnectionRequest", "StateChange(0,2)", "Connected", "StateChange(7,0)"}, Seq{}},
        // Adopted, but bAllow left False: the adopter closes it properly.
        Answer{"AdoptAndRefuse",
               [](nw::Boolean&, int32_t id, nwTCP&, nwTCP& other) { other.wsAccept(id); }, true,
               nullptr, Seq{"ConnectionRequest"},
               Seq{"Connected", "StateChange(7,0)", "Closed", "StateChange(0,7)"}},
        // Allowed but not adopted: it stays open and belongs to the caller.
        Answer{"AllowOnly", [](nw::Boolean& allow, int32_t, nwTCP&, nwTCP&) { allow = true; }, false,
               nullptr, Seq{"ConnectionRequest"}, Seq{}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(Listener, AnAllowedConnectionCanBeAdoptedLater) {
  Bind();
  auto later = nwTCP::New();
  EventLog laterLog(*later);
  auto sub = tcp->ConnectionRequest.Connect(
      [](nw::Boolean& allow, int32_t&, std::string&, int32_t&) { allow = true; });
  Fd client = ConnectTo(Port());
  ASSERT_TRUE(log->Await("ConnectionRequest"));
  // The id stays usable after the handler has returned, because the handler allowed the
  // connection.
  later->wsAccept(log->requests[0]);
  // Nothing runs the loop between the accept and this check, so both events are raised within
  // wsAccept itself.
  EXPECT_EQ(laterLog.events, (Seq{"Connected", "StateChange(7,0)"}));
  ASSERT_TRUE(SendAll(client, "late"));
  ASSERT_TRUE(laterLog.Await("DataArrival(4)"));
  later->wsClose();
  EXPECT_TRUE(AwaitPeerClose(client));
}

// An adopted connection whose notifications cannot be had ends as a
// connect's failed registration does, not as a connection that never hears
// from its peer. The faults: the registration call refused, or the kernel
// refusing to watch the socket both when the accept took it and when the
// adopter asked for it.
struct RegistrationFault {
  const char* name;
  const char* call;
  // How many epoll_ctl calls in a row are made to fail. The WSAAsyncSelect case sets its single
  // failure in the handler and does not read this.
  int times;
};

class AdoptionFault : public Listener, public ::testing::WithParamInterface<RegistrationFault> {};

TEST_P(AdoptionFault, EndsInErrorThenClosedWithoutConnected) {
  Bind();
  auto adopter = nwTCP::New();
  EventLog adopterLog(*adopter);
  auto sub = tcp->ConnectionRequest.Connect([&](nw::Boolean& allow, int32_t& id, std::string&, int32_t&) {
    allow = true;
    // Set right before wsAccept, so that the adopter's registration is the one refused and not the
    // listener's.
    if (std::string(GetParam().call) == "WSAAsyncSelect") win::fault::FailNext("WSAAsyncSelect");
    adopter->wsAccept(id);
  });
  // Set only after Bind, as the listening socket must be watched normally for the offer to arrive
  // at all.
  if (std::string(GetParam().call) == "epoll_ctl") {
    for (int i = 0; i < GetParam().times; ++i) win::fault::FailNext("epoll_ctl");
  }
  Fd client = ConnectTo(Port());
  ASSERT_TRUE(log->Await("ConnectionRequest"));
  EXPECT_EQ(adopterLog.events, (Seq{"Error(11005)", "StateChange(9,0)", "StateChange(0,9)"}));
  EXPECT_EQ(adopterLog.errorTexts, Seq{"Can not create async sockets for this class."});
  EXPECT_EQ(adopter->SocketHandle(), -1);
  EXPECT_TRUE(AwaitPeerClose(client));
  // The listener goes on.
  log->Clear();
  // The handler would hand the next client to the same adopter again; from here only the log
  // answers.
  sub.Disconnect();
  Fd next = ConnectTo(Port());
  EXPECT_TRUE(log->Await("ConnectionRequest"));
}

INSTANTIATE_TEST_SUITE_P(Faults, AdoptionFault,
                         ::testing::Values(RegistrationFault{"CallRefused", "WSAAsyncSelect", 1},
                                           RegistrationFault{"KernelRefused", "epoll_ctl", 2}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(Listener, WsAcceptIgnoresWhatIsNotAnOfferedSocket) {
  Bind();
  auto other = nwTCP::New();
  EventLog otherLog(*other);
  // The last value is a real, open socket, but one that listens and was never offered, so being a
  // valid handle is not enough.
  for (int32_t bogus : {-1, 0, 987654, tcp->SocketHandle()}) other->wsAccept(bogus);
  tcp->wsAccept(tcp->SocketHandle());  // its own socket
  EXPECT_EQ(otherLog.events, Seq{});
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(tcp->State(), sckTCPListening);
  EXPECT_EQ(other->SocketHandle(), -1);
}

TEST_F(Listener, CloseStopsListeningWithOnlyTheStateChange) {
  Bind();
  const uint16_t port = Port();
  tcp->wsClose();
  EXPECT_EQ(log->events, Seq{"StateChange(0,2)"});
  EXPECT_FALSE(ConnectTo(port).valid());
}

TEST_F(Listener, ACloseNotificationOnTheListeningSocketClosesWithoutClosed) {
  Bind();
  // A listening socket has no peer whose close could cause this, so the test posts the
  // notification itself.
  ASSERT_TRUE(win::PostMessageA(nw::NotifyHandle(), 17475, tcp->SocketHandle(),
                                win::WSAMAKESELECTREPLY(win::FD_CLOSE, 0)));
  ASSERT_TRUE(log->Await("StateChange(0,2)"));
  EXPECT_EQ(log->events, Seq{"StateChange(0,2)"});  // no peer, so no Closed
  EXPECT_EQ(tcp->SocketHandle(), -1);
}

TEST_F(Listener, NotificationsForOtherSocketsAreIgnored) {
  Bind();
  Fd other = Listen();
  // The message carries error 10054 for a socket the object does not own. If it were matched to
  // the listener, an error or a state change would be logged.
  ASSERT_TRUE(win::PostMessageA(nw::NotifyHandle(), 17475, other.get(),
                                win::WSAMAKESELECTREPLY(win::FD_CLOSE, 10054)));
  // The message is only queued by the post, so the loop has to run before an empty log means
  // anything.
  PumpFor(100ms);
  EXPECT_EQ(log->events, Seq{});
  EXPECT_EQ(tcp->State(), sckTCPListening);
}
