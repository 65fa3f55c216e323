// The object itself: what a new one holds, binding in its forms, the
// remote host, the error pair, and what a close and destruction put back.
#include "UdpTestSupport.h"

#include "norvane5/nwWinsockInfo.h"
#include "platform/win.h"

using namespace nwtest;

TEST_F(UdpTest, ANewObjectHoldsItsDefaultsAndRaisesNothing) {
  EXPECT_EQ(udp->SocketHandle(), -1);
  EXPECT_EQ(udp->LocalPort(), "");
  EXPECT_EQ(udp->RemotePort(), "");
  EXPECT_EQ(udp->RemoteHost(), "");
  EXPECT_EQ(udp->RemoteHostIP(), "");
  EXPECT_EQ(udp->UseBuffer(), nw::Boolean(true));
  EXPECT_EQ(udp->HostResolved(), nw::Boolean(false));
  EXPECT_EQ(udp->IsReadAble(), nw::Boolean(false));
  EXPECT_EQ(udp->IsWriteAble(), nw::Boolean(false));
  EXPECT_EQ(udp->UseByteCounting(), nw::Boolean(false));
  EXPECT_EQ(udp->BytesSent(), 0);
  EXPECT_EQ(udp->BytesReceived(), 0);
  EXPECT_EQ(udp->LastErrorCode(), 0);
  EXPECT_EQ(udp->LastErrorString(), "");
  ASSERT_TRUE(udp->SocketOptions());
  // The options start with handle 0, while the object itself already answers -1; the options read
  // -1 only once a socket has been closed.
  EXPECT_EQ(udp->SocketOptions()->Handle(), 0);
  ASSERT_TRUE(udp->WinsockInfo());
  EXPECT_EQ(udp->WinsockInfo()->Usable(), nw::Boolean(true));
  udp->Tag("mine");
  EXPECT_EQ(udp->Tag(), "mine");
  // Events can come from posted messages, so the queue is pumped for a while before the log is
  // judged empty.
  PumpFor(50ms);
  EXPECT_TRUE(log->events.empty());
}

TEST_F(UdpTest, BindWithoutAPortTakesOneThePlatformChooses) {
  udp->wsBind();
  // StateChange gives the new state first, then the old: 2 is listening, 1 is closed, and 5 is the
  // error state a failed registration passes through.
  EXPECT_EQ(log->events, (Seq{"StateChange(2,1)"}));
  EXPECT_NE(udp->SocketHandle(), -1);
  const int port = std::stoi(udp->LocalPort());
  EXPECT_GT(port, 0);
  EXPECT_LE(port, 65535);
  EXPECT_EQ(udp->SocketOptions()->Handle(), udp->SocketHandle());
  EXPECT_EQ(udp->SocketOptions()->IsBinded(), nw::Boolean(true));
  // The platform says the socket may be written to.
  EXPECT_TRUE(PumpUntil([&] { return udp->IsWriteAble() == nw::Boolean(true); }));
}

TEST_F(UdpTest, BindTakesTheArgumentThenLocalPortAndReadsPortsUnsigned) {
  // A port in the upper half of the range: one a plain socket just had.
  uint16_t high = 0;
  // Only a port above 32767 tests the unsigned reading: 40000 held in a signed 16-bit field would
  // read as -25536. ClosedPort may return a lower one, hence up to 50 tries.
  for (int attempt = 0; attempt < 50 && high <= 32767; ++attempt) high = ClosedPort();
  ASSERT_GT(high, 32767);
  std::string port = std::to_string(high);
  udp->wsBind(port);
  EXPECT_EQ(udp->LocalPort(), port);
  // The port is passed as a variable, and the bind must leave the caller's text as it was.
  EXPECT_EQ(port, std::to_string(high));

  auto other = nwUDP::New();
  const uint16_t chosen = ClosedPort();
  other->LocalPort(std::to_string(chosen));
  other->wsBind();
  EXPECT_EQ(other->LocalPort(), std::to_string(chosen));
  Peer peer;
  ASSERT_TRUE(peer.SendTo("x", chosen));
  // The log is connected after the send but still in time: the arrival is raised from a pumped
  // message, and nothing pumps before Await.
  EventLog otherLog(*other);
  EXPECT_TRUE(otherLog.Await("DataArrival(1)"));
}

TEST_F(UdpTest, BindLooksAServiceNameUpForUdp) {
  NW_REQUIRE_TEST_NAMESPACE();  // a fixed port (radius-acct, 1813/udp)
  std::string port = "radius-acct";
  udp->wsBind(port);
  EXPECT_EQ(log->state, sckUDPListening);
  EXPECT_EQ(udp->LocalPort(), "1813");
}

// What the port look-up answers with "no port" (-1) -- an unknown service
// name, or -1 itself -- binds a port the platform chooses.
TEST_F(UdpTest, AnUnknownServiceBindsAPortThePlatformChooses) {
  for (const char* text : {"no-such-service", "-1"}) {
    std::string port = text;
    // Reset by hand so that the second round cannot pass on the listening state left by the first.
    log->state = sckUDPClosed;
    udp->wsBind(port);
    EXPECT_EQ(log->state, sckUDPListening) << text;
    EXPECT_GT(std::stoi(udp->LocalPort()), 0) << text;
  }
}

TEST_F(UdpTest, APortNumberOutsideTheRangeIsRefusedAndStartsNothing) {
  // One past the 16-bit maximum, a negative other than -1 (which would bind a chosen port), and a
  // number too large for 32 bits.
  for (std::string port : {"65536", "-5", "99999999999"}) {
    log->Clear();
    udp->wsBind(port);
    EXPECT_EQ(log->events, (Seq{"Error(10014)"})) << port;
    EXPECT_EQ(udp->SocketHandle(), -1);
    EXPECT_EQ(udp->LastErrorCode(), 0) << "the object's own condition leaves the pair alone";
  }
}

TEST_F(UdpTest, BindingTwiceReplacesTheSocket) {
  udp->wsBind();
  const int32_t first = udp->SocketHandle();
  log->Clear();
  udp->wsBind();
  // The replacement is announced before the old socket's close is, and the state still passes
  // through closed on its way back to listening.
  EXPECT_EQ(log->events, (Seq{"NewSocketHandle", "StateChange(1,2)", "StateChange(2,1)"}));
  ASSERT_EQ(log->handles.size(), 1u);
  EXPECT_EQ(log->handles[0].first, first);
  EXPECT_EQ(log->handles[0].second, udp->SocketHandle());
  EXPECT_NE(udp->SocketHandle(), -1);
  EXPECT_EQ(udp->SocketOptions()->Handle(), udp->SocketHandle());
  // The new socket receives.
  Peer peer;
  ASSERT_TRUE(peer.SendTo("new", BoundPort()));
  EXPECT_TRUE(log->Await("DataArrival(3)"));
}

TEST_F(UdpTest, APortInUseFailsWithThePlatformsError) {
  // Holding the port on the wildcard address makes the object's bind collide whichever local IPv4
  // address it uses.
  Peer holder("0.0.0.0");
  ASSERT_TRUE(holder.valid());
  std::string port = holder.PortText();
  udp->wsBind(port);
  EXPECT_EQ(log->events, (Seq{"Error(10048)"}));
  ASSERT_EQ(log->errorTexts.size(), 1u);
  EXPECT_EQ(log->errorTexts[0], "Address already in use");
  EXPECT_EQ(udp->SocketHandle(), -1);
  EXPECT_EQ(udp->LastErrorCode(), 10048);
  // Reading the code clears it, so the second read gives 0. A test that needs the value twice must
  // store it.
  EXPECT_EQ(udp->LastErrorCode(), 0);

  // From a bound socket: the error closes it.
  udp->wsBind();
  log->Clear();
  udp->wsBind(port);
  // NewSocketHandle comes before the error, so it does not mean that the bind succeeded. The old
  // socket is gone by then, and the failure leaves the object with none.
  EXPECT_EQ(log->events, (Seq{"NewSocketHandle", "StateChange(1,2)", "Error(10048)"}));
  EXPECT_EQ(log->state, sckUDPClosed);
  EXPECT_EQ(udp->SocketHandle(), -1);
  EXPECT_EQ(udp->LocalPort(), "0");
}

TEST_F(UdpTest, AFailedRegistrationPassesThroughErrorToClosed) {
  win::fault::FailNext("WSAAsyncSelect");
  udp->wsBind();
  // The state never reaches 2: the error is told first, then the state goes from 1 to 5 and back
  // to 1.
  EXPECT_EQ(log->events, (Seq{"Error(11005)", "StateChange(5,1)", "StateChange(1,5)"}));
  ASSERT_FALSE(log->errorTexts.empty());
  EXPECT_EQ(log->errorTexts[0], "Can not create async sockets for this class.");
  EXPECT_EQ(udp->SocketHandle(), -1);
  EXPECT_EQ(udp->LastErrorCode(), 0);
}

TEST_F(UdpTest, ASocketThatCannotBeMadeIsReportedAndTheBindFailsOnNoSocket) {
  win::fault::FailNext("socket");
  udp->wsBind();
  // The failed creation does not stop wsBind: it goes on to bind without a socket and reports that
  // too. The pair keeps the later error, 10038.
  EXPECT_EQ(log->events, (Seq{"Error(10024)", "Error(10038)"}));
  EXPECT_EQ(udp->SocketHandle(), -1);
  EXPECT_EQ(udp->LastErrorCode(), 10038);
}

TEST_F(UdpTest, TheErrorPairClearsEachHalfOnItsOwn) {
  Peer holder("0.0.0.0");
  std::string port = holder.PortText();
  udp->wsBind(port);
  EXPECT_EQ(udp->LastErrorString(), "Address already in use");
  EXPECT_EQ(udp->LastErrorString(), "");
  // Reading the text twice has emptied only the text; the code is still there for its own first
  // read.
  EXPECT_EQ(udp->LastErrorCode(), 10048);
  // Fails once more to fill both halves again, since the reads above have emptied them.
  udp->wsBind(port);
  udp->ClearLastError();
  EXPECT_EQ(udp->LastErrorCode(), 0);
  EXPECT_EQ(udp->LastErrorString(), "");
  // A socket made clears the pair.
  udp->wsBind(port);
  udp->wsBind();
  EXPECT_EQ(udp->LastErrorCode(), 0);
}

TEST_F(UdpTest, SettingRemoteHost) {
  udp->RemoteHost("127.0.0.9");
  EXPECT_EQ(udp->HostResolved(), nw::Boolean(true));
  EXPECT_EQ(udp->RemoteHostIP(), "127.0.0.9");
  Bind();
  udp->RemoteHost("127.0.0.9");  // the same text changes nothing
  // A close would have logged StateChange(1,2), so the empty log shows that the socket was left
  // alone.
  EXPECT_TRUE(log->events.empty());
  EXPECT_NE(udp->SocketHandle(), -1);

  udp->RemoteHost("target.nw.test");  // a name: not resolved, and the socket closes
  EXPECT_EQ(udp->HostResolved(), nw::Boolean(false));
  EXPECT_EQ(udp->RemoteHostIP(), "");
  EXPECT_EQ(log->events, (Seq{"StateChange(1,2)"}));
  EXPECT_EQ(udp->SocketHandle(), -1);
  // After a close the port reads "0", not the empty text of a new object.
  EXPECT_EQ(udp->LocalPort(), "0");
  EXPECT_EQ(udp->SocketOptions()->Handle(), -1);
  EXPECT_EQ(udp->RemoteHost(), "target.nw.test");
}

TEST_F(UdpTest, ACloseKeepsWhatThePartyMaySendToAndDropsTheCounters) {
  udp->UseByteCounting(true);
  udp->RemoteHost("127.0.0.1");
  Peer peer;
  udp->RemotePort(peer.PortText());
  Bind();
  // Waits for the write notice first, so that the flag is known to be True before the close that
  // must keep it.
  ASSERT_TRUE(PumpUntil([&] { return udp->IsWriteAble() == nw::Boolean(true); }));
  udp->wsSendData(std::string("abc"));
  EXPECT_EQ(udp->BytesSent(), 3);
  udp->RemoteHost("127.0.0.1 ");  // a different text: closes
  EXPECT_EQ(udp->BytesSent(), 0);
  EXPECT_EQ(udp->RemotePort(), peer.PortText());
  // The flag outlives the socket, so True here does not mean that one is open.
  EXPECT_EQ(udp->IsWriteAble(), nw::Boolean(true));
  EXPECT_EQ(udp->LocalPort(), "0");
}

TEST(UdpDestruction, DestroyingTheObjectHandsOverItsUnreadBytes) {
  auto udp = nwUDP::New();
  EventLog log(*udp);
  udp->wsBind();
  Peer peer;
  ASSERT_TRUE(peer.SendTo("0123456789", udp->LocalPort()));
  // The datagram must already be in the object's buffer: only bytes taken from the socket and not
  // yet fetched are handed over at destruction.
  ASSERT_TRUE(log.Await("DataArrival(10)"));
  log.Clear();
  // The weak pointer proves that the reset dropped the last owner, so the events below come from
  // the destructor.
  const std::weak_ptr<nwUDP> weak = udp;
  udp.reset();
  EXPECT_TRUE(weak.expired());
  // The close is told before the unread bytes, so a DataUnRead handler runs when the state is
  // already closed.
  EXPECT_EQ(log.events, (Seq{"StateChange(1,2)", "DataUnRead(10)"}));
  EXPECT_EQ(log.unread, (nw::ByteArray{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

TEST(UdpDestruction, AnObjectWithoutASocketGoesSilently) {
  auto udp = nwUDP::New();
  EventLog log(*udp);
  udp.reset();
  // With no socket to close and no bytes buffered, neither StateChange nor DataUnRead is raised.
  EXPECT_TRUE(log.events.empty());
}
