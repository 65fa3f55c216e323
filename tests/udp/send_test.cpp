// Sending: to an address, to names through the object's own resolver, the
// port a send names, and what a send does without a bound socket.
#include "UdpTestSupport.h"

#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "norvane5/MessageLoop.h"
#include "norvane5/nwDNS.h"
#include "platform/win.h"

using namespace nwtest;

namespace {

// Plain sockets on one port of every address of multi.nw.test.
struct MultiPeer {
  MultiPeer() : first("127.0.1.1") {
    second = std::make_unique<Peer>("127.0.1.2", first.Port());
    third = std::make_unique<Peer>("127.0.1.3", first.Port());
  }
  Peer first;
  std::unique_ptr<Peer> second;
  std::unique_ptr<Peer> third;
};

}  // namespace

TEST_F(UdpTest, ADatagramGoesToTheDottedAddressAndPort) {
  Peer peer;
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort(peer.PortText());
  Bind();
  udp->wsSendData(std::string("hello"));
  std::string got;
  uint16_t from = 0;
  ASSERT_TRUE(peer.Receive(got, nullptr, &from));
  EXPECT_EQ(got, "hello");
  EXPECT_EQ(from, BoundPort()) << "sent from the bound socket";
  udp->wsSendData(nw::ByteArray{0, 1, 2, 0xFF});
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, std::string("\0\1\2\xFF", 4));
  udp->wsSendData(int32_t{-42});  // any other value goes as its text
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, "-42");
  udp->wsSendData(std::string());  // an empty datagram is a datagram
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, "");
  udp->wsSendData(std::string("route"), Msg_UDP_DONTROUTE);  // loopback needs no gateway
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, "route");
  EXPECT_TRUE(log->events.empty());
}

TEST_F(UdpTest, WithoutABoundSocketASendMakesOneThatReceivesNothing) {
  Peer peer;
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort(peer.PortText());
  udp->wsSendData(std::string("first"));
  ASSERT_NE(udp->SocketHandle(), -1);
  EXPECT_EQ(udp->SocketOptions()->Handle(), udp->SocketHandle());
  EXPECT_EQ(udp->SocketOptions()->IsBinded(), nw::Boolean(true)) << "bound by the platform at the send";
  std::string got;
  uint16_t from = 0;
  ASSERT_TRUE(peer.Receive(got, nullptr, &from));
  EXPECT_EQ(got, "first");
  ASSERT_TRUE(peer.SendTo("back", from));
  PumpFor(100ms);
  EXPECT_TRUE(log->events.empty()) << "no notifications were asked for";
  // A second send uses the same socket.
  const int32_t socket = udp->SocketHandle();
  udp->wsSendData(std::string("second"));
  EXPECT_EQ(udp->SocketHandle(), socket);
}

TEST_F(UdpTest, ARemotePortThatNamesNoPortIsAClearErrorAndSendsNothing) {
  Peer peer;
  udp->RemoteHost("127.0.0.1");
  Bind();
  for (const std::string port : {"", "no-such-service", "65536", "-1", "1e10"}) {
    log->Clear();
    udp->RemotePort(port);
    udp->wsSendData(std::string("lost"));
    EXPECT_EQ(log->events, (Seq{"Error(10014)"})) << "'" << port << "'";
    EXPECT_EQ(udp->RemotePort(), port) << "kept as it was";
    EXPECT_EQ(udp->LastErrorCode(), 0);
    EXPECT_EQ(log->state, sckUDPListening) << "the socket stays";
  }
  std::string got;
  EXPECT_FALSE(peer.Receive(got, nullptr, nullptr, 100ms));
  // A port that names one is stored as its number.
  udp->RemotePort(" " + peer.PortText() + ".0");
  udp->wsSendData(std::string("found"));
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, "found");
  EXPECT_EQ(udp->RemotePort(), peer.PortText());
}

TEST_F(UdpTest, AServiceNameIsLookedUpForUdpAndStoredAsItsNumber) {
  NW_REQUIRE_TEST_NAMESPACE();  // a fixed port (radius, 1812/udp) on an address of its own
  Peer radius("127.0.0.7", 1812);
  ASSERT_TRUE(radius.valid());
  udp->RemoteHost("127.0.0.7");
  udp->RemotePort("radius");
  udp->wsSendData(std::string("auth"));
  EXPECT_EQ(udp->RemotePort(), "1812");
  std::string got;
  ASSERT_TRUE(radius.Receive(got));
  EXPECT_EQ(got, "auth");
}

TEST_F(UdpTest, ANameIsResolvedThenTheDatagramSent) {
  NW_REQUIRE_TEST_NAMESPACE();
  MultiPeer peer;
  ASSERT_TRUE(peer.first.valid() && peer.second->valid() && peer.third->valid());
  udp->RemoteHost("multi.nw.test");
  udp->RemotePort(peer.first.PortText());
  Bind();
  udp->wsSendData(std::string("hi"));
  EXPECT_TRUE(log->events.empty()) << "no state for the look-up itself";
  ASSERT_TRUE(log->Await("StateChange(4,2)"));
  EXPECT_EQ(log->events, (Seq{"StateChange(4,2)"}));
  EXPECT_EQ(udp->HostResolved(), nw::Boolean(true));
  EXPECT_EQ(udp->RemoteHostIP(), "127.0.1.1");
  std::string got;
  ASSERT_TRUE(peer.first.Receive(got));
  EXPECT_EQ(got, "hi");
  // Resolved: the next send goes at once.
  udp->wsSendData(std::string("again"));
  ASSERT_TRUE(peer.first.Receive(got, nullptr, nullptr, 100ms));
  EXPECT_EQ(got, "again");
}

TEST_F(UdpTest, OfTwoSendsBeforeTheAnswerTheSecondIsSent) {
  NW_REQUIRE_TEST_NAMESPACE();
  MultiPeer peer;
  udp->RemoteHost("multi.nw.test");
  udp->RemotePort(peer.first.PortText());
  udp->wsSendData(std::string("one"));
  udp->wsSendData(std::string("two"));
  ASSERT_TRUE(log->Await("StateChange(4,1)"));
  std::string got;
  ASSERT_TRUE(peer.first.Receive(got));
  EXPECT_EQ(got, "two");
  EXPECT_FALSE(peer.first.Receive(got, nullptr, nullptr, 200ms)) << "only one datagram";
}

TEST_F(UdpTest, AnUnknownNameReportsTheResolversErrorAndTheSocketKeepsReceiving) {
  NW_REQUIRE_TEST_NAMESPACE();
  udp->RemoteHost("nosuch.nw.test");
  udp->RemotePort("9");
  Bind();
  udp->wsSendData(std::string("lost"));
  ASSERT_TRUE(log->Await("StateChange(5,2)"));
  EXPECT_EQ(log->events, (Seq{"Error(11001)", "StateChange(5,2)"}));
  EXPECT_EQ(log->errorTexts[0], "Host not found");
  EXPECT_EQ(udp->LastErrorCode(), 0) << "the resolver's error leaves the pair alone";
  EXPECT_EQ(udp->HostResolved(), nw::Boolean(false));
  EXPECT_EQ(udp->RemoteHostIP(), "");
  Peer peer;
  ASSERT_TRUE(peer.SendTo("still here", BoundPort()));
  EXPECT_TRUE(log->Await("DataArrival(10)"));
}

TEST_F(UdpTest, ARefusedLookUpIsReportedAtOnce) {
  win::fault::FailNext("WSAAsyncGetHostByName");
  udp->RemoteHost("target.nw.test");
  udp->RemotePort("9");
  udp->wsSendData(std::string("lost"));
  EXPECT_EQ(log->events.size(), 2u);
  EXPECT_EQ(log->events.back(), "StateChange(5,1)");
}

TEST_F(UdpTest, AnEmptyRemoteHostDoesNothingAtAll) {
  udp->RemotePort("9");
  udp->wsSendData(std::string("nowhere"));
  PumpFor(100ms);
  EXPECT_TRUE(log->events.empty());
  EXPECT_EQ(udp->SocketHandle(), -1);
}

TEST_F(UdpTest, ChangingRemoteHostDropsTheDatagramWaitingForTheOldName) {
  NW_REQUIRE_TEST_NAMESPACE();
  MultiPeer oldPeer;
  Peer newPeer("127.0.0.1", oldPeer.first.Port());
  udp->RemotePort(oldPeer.first.PortText());
  udp->RemoteHost("multi.nw.test");
  udp->wsSendData(std::string("for the old name"));
  udp->RemoteHost("localhost");
  udp->wsSendData(std::string("for the new one"));
  std::string got;
  ASSERT_TRUE(newPeer.Receive(got));
  EXPECT_EQ(got, "for the new one");
  EXPECT_FALSE(oldPeer.first.Receive(got, nullptr, nullptr, 300ms));
  EXPECT_EQ(udp->RemoteHostIP(), "127.0.0.1");
}

TEST_F(UdpTest, TheSenderOfADatagramCanBeAnsweredWithoutALookUp) {
  // 127.0.0.5 has no name: a reverse look-up of it would fail.
  Peer peer("127.0.0.5");
  ASSERT_TRUE(peer.valid());
  udp->UseBuffer(false);
  Bind();
  auto sub = udp->RawDataStream.Connect([&](nw::ByteArray&, int32_t&, std::string& ip, int32_t& port) {
    udp->RemoteHost(ip);  // the same text already: nothing changes
    udp->RemotePort(std::to_string(port));
    udp->wsSendData(std::string("answer"));
  });
  ASSERT_TRUE(peer.SendTo("question", BoundPort()));
  std::string got;
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, "answer");
  EXPECT_EQ(udp->RemoteHostIP(), "127.0.0.5");
  EXPECT_EQ(udp->HostResolved(), nw::Boolean(true));
  EXPECT_EQ(log->events, (Seq{"RawDataStream(8)"}));
}

// Each datagram makes its sender RemoteHost and RemoteHostIP, and a send
// goes to whoever they name at that moment: the sender of the last
// datagram, the host set since, the same sender again after that. What a
// handler does to its host argument stays its own.
TEST_F(UdpTest, EachDatagramNamesItsSenderAndASendGoesToWhomTheyNameNow) {
  Peer a("127.0.0.3");
  Peer b("127.0.0.4", a.Port());
  ASSERT_TRUE(a.valid() && b.valid());
  udp->UseBuffer(false);
  Bind();
  udp->RemotePort(a.PortText());
  auto sub = udp->RawDataStream.Connect(
      [](nw::ByteArray&, int32_t&, std::string& ip, int32_t&) { ip = "changed by the handler"; });
  struct Step {
    const Peer* from;      // sends a datagram first, when set
    const char* setHost;   // then RemoteHost, when set (closes; bound again)
    const char* named;     // what both properties read then
    const Peer* answered;  // receives the send that follows
    const Peer* silent;    // receives nothing of it
  };
  const Step steps[] = {
      {&a, nullptr, "127.0.0.3", &a, &b},
      {&b, nullptr, "127.0.0.4", &b, &a},
      {&b, nullptr, "127.0.0.4", &b, &a},
      {nullptr, "127.0.0.3", "127.0.0.3", &a, &b},
      {&b, nullptr, "127.0.0.4", &b, &a},
      {&a, nullptr, "127.0.0.3", &a, &b},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& s = steps[i];
    if (s.from != nullptr) {
      const std::size_t before = log->raw.size();
      ASSERT_TRUE(s.from->SendTo("question", BoundPort()));
      ASSERT_TRUE(PumpUntil([&] { return log->raw.size() > before; }));
    }
    if (s.setHost != nullptr) {
      udp->RemoteHost(s.setHost);
      Bind();
    }
    EXPECT_EQ(udp->RemoteHost(), s.named);
    EXPECT_EQ(udp->RemoteHostIP(), s.named);
    const std::string answer = "answer " + std::to_string(i);
    udp->wsSendData(answer);
    std::string got;
    ASSERT_TRUE(s.answered->Receive(got));
    EXPECT_EQ(got, answer);
    EXPECT_FALSE(s.silent->Receive(got, nullptr, nullptr, 50ms));
  }
}

TEST_F(UdpTest, AFatalSendErrorClosesTheSocket) {
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort("9");
  Bind();
  udp->wsSendData(std::string(70000, 'x'));  // larger than any datagram
  EXPECT_EQ(log->events, (Seq{"Error(10040)", "StateChange(1,2)"}));
  EXPECT_EQ(udp->LastErrorCode(), 10040);
  EXPECT_EQ(udp->SocketHandle(), -1);
}

TEST_F(UdpTest, ByteCountingCountsSentBytesWhenOn) {
  Peer peer;
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort(peer.PortText());
  udp->wsSendData(std::string("abc"));
  EXPECT_EQ(udp->BytesSent(), 0);
  udp->UseByteCounting(true);
  udp->wsSendData(std::string("abcd"));
  udp->wsSendData(std::string("ef"));
  EXPECT_EQ(udp->BytesSent(), 6);
  udp->UseByteCounting(false);
  EXPECT_EQ(udp->BytesSent(), 6);
}

// A send made from inside the resolver's report, for the name being
// reported, is answered from that report: the resolver starts nothing new
// for it, so waiting for another answer would wait for ever.
TEST_F(UdpTest, ASendForTheNameBeingReportedAsFailedIsDroppedWithIt) {
  NW_REQUIRE_TEST_NAMESPACE();
  udp->RemoteHost("nosuch.nw.test");
  udp->RemotePort("9");
  Bind();
  int retries = 0;
  auto retry = udp->Error.Connect([&](int32_t&, std::string&) {
    ++retries;
    udp->wsSendData(std::string("again"));
  });
  udp->wsSendData(std::string("first"));
  ASSERT_TRUE(log->Await("StateChange(5,2)"));
  PumpFor(300ms);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(log->events, (Seq{"Error(11001)", "StateChange(5,2)"}));
}

TEST_F(UdpTest, ASendForTheNameBeingReportedAsResolvedGoesToItsAddress) {
  NW_REQUIRE_TEST_NAMESPACE();
  MultiPeer peer;
  udp->RemoteHost("multi.nw.test");
  udp->RemotePort(peer.first.PortText());
  bool once = false;
  auto resend = udp->StateChange.Connect([&](nwUDPState& now, nwUDPState&) {
    if (now != sckUDPResolvedHost || std::exchange(once, true)) return;
    // Away and back again: not resolved any more, so the send asks the
    // resolver, which is still reporting this very name.
    udp->RemoteHost("elsewhere.nw.test");
    udp->RemoteHost("multi.nw.test");
    udp->wsSendData(std::string("second"));
  });
  udp->wsSendData(std::string("first"));
  std::string got;
  ASSERT_TRUE(peer.first.Receive(got));
  EXPECT_EQ(got, "first");
  ASSERT_TRUE(peer.first.Receive(got));
  EXPECT_EQ(got, "second");
  EXPECT_EQ(udp->RemoteHostIP(), "127.0.1.1");
  EXPECT_EQ(udp->HostResolved(), nw::Boolean(true));
}

// SendReady (an addition) comes once with the write notice that follows a
// send that would have blocked; the notice after binding raises none.
TEST_F(UdpTest, SendReadyFollowsTheWriteNoticeAfterASendThatWouldHaveBlocked) {
  Peer peer;
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort(peer.PortText());
  int ready = 0;
  auto sub = udp->SendReady.Connect([&] {
    ++ready;
    EXPECT_EQ(udp->IsWriteAble(), nw::Boolean(true));
  });
  Bind();
  ASSERT_TRUE(PumpUntil([&] { return bool(udp->IsWriteAble()); }));
  EXPECT_EQ(ready, 0);

  win::fault::FailNext("sendto", win::WSAEWOULDBLOCK);
  udp->wsSendData(std::string("blocked"));
  EXPECT_EQ(udp->IsWriteAble(), nw::Boolean(false));
  EXPECT_TRUE(log->events.empty()) << "a send that would block is no error";
  // Loopback never makes a datagram send block, so the write notice that
  // room brings back is posted here.
  const int32_t s = udp->SocketHandle();
  ASSERT_TRUE(win::PostMessageA(nw::NotifyHandle(), nw::kUdpSocketMessage, s, win::FD_WRITE));
  ASSERT_TRUE(PumpUntil([&] { return ready == 1; }));
  ASSERT_TRUE(win::PostMessageA(nw::NotifyHandle(), nw::kUdpSocketMessage, s, win::FD_WRITE));
  nw::DoEvents();
  EXPECT_EQ(ready, 1);

  udp->wsSendData(std::string("sent"));
  std::string got;
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, "sent");
}

// Only a send or a receive that would have blocked says there is no room or
// nothing to read. An error whose Error handler set ErrNumber to 0 keeps the
// socket and leaves IsWriteAble and IsReadAble as they were, and no
// SendReady is owed for it.
TEST_F(UdpTest, AnErrorItsHandlerClearedIsNoWouldBlock) {
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "send" : "receive");
    Peer peer;
    udp->RemoteHost("127.0.0.1");
    udp->RemotePort(peer.PortText());
    Bind();
    ASSERT_TRUE(PumpUntil([&] { return bool(udp->IsWriteAble()); }));
    const int32_t s = udp->SocketHandle();
    int ready = 0;
    auto readySub = udp->SendReady.Connect([&] { ++ready; });
    auto clear = udp->Error.Connect([](int32_t& ErrNumber, std::string&) { ErrNumber = 0; });
    if (sending) {
      win::fault::FailNext("sendto");
      udp->wsSendData(std::string("lost"));
      EXPECT_EQ(log->events, (Seq{"Error(10065)"}));
      EXPECT_EQ(udp->IsWriteAble(), nw::Boolean(true));
      ASSERT_TRUE(win::PostMessageA(nw::NotifyHandle(), nw::kUdpSocketMessage, s, win::FD_WRITE));
      nw::DoEvents();
      EXPECT_EQ(ready, 0);
    } else {
      std::vector<nw::Boolean> readable;
      auto arrival = udp->DataArrival.Connect([&](int32_t&) { readable.push_back(udp->IsReadAble()); });
      win::fault::FailNext("recvfrom");
      ASSERT_TRUE(peer.SendTo("kept", BoundPort()));
      ASSERT_TRUE(log->Await("DataArrival(4)"));
      ASSERT_FALSE(readable.empty());
      EXPECT_EQ(readable.front(), nw::Boolean(true)) << "at the DataArrival after the failed receive";
      EXPECT_EQ(log->events.front(), "Error(10054)");
    }
    EXPECT_EQ(udp->SocketHandle(), s) << "a cleared error keeps the socket";
  }
}
