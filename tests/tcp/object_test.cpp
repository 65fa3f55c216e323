// The object itself: defaults, properties, the error pair, wsClose and
// destruction.
#include "TcpTestSupport.h"

#include "core/Session.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwSocketOptions.h"
#include "norvane5/nwWinsockInfo.h"
#include "platform/fault.h"

using namespace nwtest;

TEST(TcpObject, StartsClosedWithTheDocumentedDefaults) {
  auto tcp = nwTCP::New();
  EXPECT_EQ(tcp->SocketHandle(), -1);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  // A fresh object answers "0" here, whereas after a closed connection the text is empty.
  EXPECT_EQ(tcp->RemotePort(), "0");
  EXPECT_EQ(tcp->RemoteHost(), "");
  EXPECT_EQ(tcp->RemoteHostIP(), "");
  EXPECT_EQ(tcp->LocalPort(), 0);
  EXPECT_EQ(tcp->UseBuffer(), nw::Boolean(true));
  EXPECT_EQ(tcp->UseByteCounting(), nw::Boolean(false));
  EXPECT_EQ(tcp->ConnectionTimeOut(), 0);
  EXPECT_EQ(tcp->IsReadAble(), nw::Boolean(false));
  EXPECT_EQ(tcp->IsWriteAble(), nw::Boolean(false));
  EXPECT_EQ(tcp->BytesSent(), 0);
  EXPECT_EQ(tcp->BytesReceived(), 0);
  EXPECT_EQ(tcp->LastErrorCode(), 0);
  EXPECT_EQ(tcp->LastErrorString(), "");
  EXPECT_EQ(tcp->Tag(), "");
  ASSERT_NE(tcp->SocketOptions(), nullptr);
  EXPECT_EQ(tcp->SocketOptions()->AcceptQueue(), 3);
  ASSERT_NE(tcp->WinsockInfo(), nullptr);
  EXPECT_EQ(tcp->WinsockInfo()->Library(), "ws2_32.dll");
}

TEST(TcpObject, CloseOnAFreshObjectRaisesNothing) {
  auto tcp = nwTCP::New();
  EventLog log(*tcp);
  tcp->wsClose();
  // Runs the loop for a moment so that an event raised late would be logged too.
  PumpFor(50ms);
  EXPECT_EQ(log.events, Seq{});
  EXPECT_EQ(tcp->State(), sckTCPClosed);
}

TEST(TcpObject, RemoteHostSetsTheAddressOnlyForDottedText) {
  auto tcp = nwTCP::New();
  tcp->RemoteHost("10.1.2.3");
  EXPECT_EQ(tcp->RemoteHostIP(), "10.1.2.3");
  tcp->RemoteHost("host.example");
  EXPECT_EQ(tcp->RemoteHost(), "host.example");
  // A name that is not an address also clears the one derived from the earlier text, so host and
  // address cannot disagree.
  EXPECT_EQ(tcp->RemoteHostIP(), "");
  tcp->RemoteHost("255.255.255.255");  // inet_addr's failure value: not dotted
  EXPECT_EQ(tcp->RemoteHostIP(), "");
}

TEST(TcpObject, SameRemoteHostTextChangesNothing) {
  // The address is only derived when the text changes, so it survives an
  // assignment of the same name (after a connect it holds the peer address).
  auto tcp = nwTCP::New();
  tcp->RemoteHost("10.1.2.3");
  tcp->RemoteHost("10.1.2.3");
  EXPECT_EQ(tcp->RemoteHostIP(), "10.1.2.3");
}

struct PortCase {
  friend void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
  const char* text;
  const char* stored;  // nullptr: the assignment throws
  // The runtime error number expected when the assignment throws; it is not looked at in the other
  // cases.
  int32_t error;
};

class RemotePortLet : public ::testing::TestWithParam<PortCase> {};

TEST_P(RemotePortLet, ReadsNumbersAndRefusesTheRest) {
  const PortCase& c = GetParam();
  auto tcp = nwTCP::New();
  // A known earlier value makes it visible that an ignored or refused text leaves the property
  // alone.
  tcp->RemotePort("6667");
  if (c.stored == nullptr) {
    try {
      tcp->RemotePort(c.text);
      // Reached only if the assignment did not throw, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const nw::RuntimeError& e) {
      EXPECT_EQ(e.Number(), c.error);
    }
    EXPECT_EQ(tcp->RemotePort(), "6667");
  } else {
    tcp->RemotePort(c.text);
    EXPECT_EQ(tcp->RemotePort(), c.stored);
  }
}

// Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Text that is no number, the
// empty one included, raises 13, and a number too large raises 6. 70000 is stored as it is, since
// the range of a port is not checked at this point.
INSTANTIATE_TEST_SUITE_P(Texts, RemotePortLet,
                         ::testing::Values(PortCase{"80", "80", 0}, PortCase{" 21 ", "21", 0},
                                           PortCase{"2.5", "2", 0}, PortCase{"3.5", "4", 0},
                                           PortCase{"70000", "70000", 0},
                                           PortCase{"-5", "6667", 0},  // negative: ignored
                                           PortCase{"ftp", nullptr, 13}, PortCase{"", nullptr, 13},
                                           PortCase{"12ab", nullptr, 13},
                                           PortCase{"1e20", nullptr, 6}));

TEST(TcpObject, NumericLetsIgnoreOrClampNegatives) {
  auto tcp = nwTCP::New();
  tcp->LocalPort(4000);
  // A negative port is ignored and 4000 stays, while a negative time-out below is stored as 0.
  tcp->LocalPort(-1);
  EXPECT_EQ(tcp->LocalPort(), 4000);
  tcp->ConnectionTimeOut(5);
  EXPECT_EQ(tcp->ConnectionTimeOut(), 5);
  tcp->ConnectionTimeOut(-3);
  EXPECT_EQ(tcp->ConnectionTimeOut(), 0);
  tcp->UseBuffer(nw::Boolean(1));
  EXPECT_EQ(tcp->UseBuffer().Value(), 1);  // stored unchanged
  tcp->Tag("owner's text");
  EXPECT_EQ(tcp->Tag(), "owner's text");
}

TEST(TcpObject, ErrorPairClearsOnReadingEachOnItsOwn) {
  // A refused connect is a platform error: it sets the pair.
  auto tcp = nwTCP::New();
  EventLog log(*tcp);
  // Nobody listens on this port, so the connect is refused, which is error 10061.
  tcp->wsConnect("127.0.0.1", std::to_string(ClosedPort()));
  ASSERT_TRUE(log.Await("Error(10061)"));
  EXPECT_EQ(tcp->LastErrorCode(), 10061);
  // Reading clears the value, so the second read gives 0. The text is a separate value and
  // survives this.
  EXPECT_EQ(tcp->LastErrorCode(), 0);
  // Kept in a variable because the property can be read only once; a second read would already be
  // empty.
  const std::string text = tcp->LastErrorString();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text, log.errorTexts.back());
  EXPECT_EQ(tcp->LastErrorString(), "");
}

TEST(TcpObject, ClearLastErrorResetsBoth) {
  auto tcp = nwTCP::New();
  EventLog log(*tcp);
  tcp->wsConnect("127.0.0.1", std::to_string(ClosedPort()));
  ASSERT_TRUE(log.Await("Error(10061)"));
  // Neither value has been read yet, so the empty results below can only come from this call.
  tcp->ClearLastError();
  EXPECT_EQ(tcp->LastErrorCode(), 0);
  EXPECT_EQ(tcp->LastErrorString(), "");
}

TEST(TcpObject, StateChangeHandlersStillSeeTheOldState) {
  Fd listener = Listen();
  auto tcp = nwTCP::New();
  std::vector<std::string> seen;
  auto sub = tcp->StateChange.Connect([&](nwTCPState& newState, nwTCPState& oldState) {
    // The new state is stored only after the handlers have run. A handler that needs it must use
    // its argument and not State().
    EXPECT_EQ(tcp->State(), oldState);
    seen.push_back(std::to_string(newState));
  });
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPConnected; }));
  tcp->wsClose();
  // Connecting (6), connected (7) and closed (0), each told once.
  EXPECT_EQ(seen, (Seq{"6", "7", "0"}));
}

TEST(TcpObject, TheStateAStateChangeHandlerLeavesIsStored) {
  Fd listener = Listen();
  auto tcp = nwTCP::New();
  auto sub = tcp->StateChange.Connect([&](nwTCPState& newState, nwTCPState&) {
    // The arguments are references, and what the handler leaves in newState is what the object
    // stores. The connection would otherwise show as sckTCPConnected.
    if (newState == sckTCPConnected) newState = sckTCPOpen;
  });
  tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPOpen; }));
}

TEST_F(ConnectedClient, WsCloseRaisesClosedThenTheStateChange) {
  Connect();
  tcp->wsClose();
  // The counterpart to destroying the object: an explicit close raises Closed, and does so before
  // the state changes.
  EXPECT_EQ(log->events, (Seq{"Closed", "StateChange(0,7)"}));
  EXPECT_EQ(tcp->SocketHandle(), -1);
  EXPECT_EQ(tcp->RemoteHost(), "");
  EXPECT_EQ(tcp->RemotePort(), "");
  EXPECT_EQ(tcp->LocalPort(), 0);
  EXPECT_TRUE(AwaitPeerClose(peer));
  // Sending on the closed object does nothing at all.
  tcp->wsSendData(std::string("late"));
  EXPECT_EQ(log->events, (Seq{"Closed", "StateChange(0,7)"}));
}

// A close puts back what belongs to the connection and keeps what the
// owner set.
TEST_F(ConnectedClient, AClosePutsBackTheConnectionsFieldsAndKeepsTheOwners) {
  // These values differ from the defaults, so that a close which reset them would be noticed.
  tcp->UseByteCounting(true);
  tcp->ConnectionTimeOut(7);
  tcp->Tag("mine");
  Connect();
  tcp->wsSendData(std::string("abc"));
  ASSERT_TRUE(SendAll(peer, "12345"));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  // Being writable is learnt from a notification, so the loop may have to run before the flag is
  // set.
  ASSERT_TRUE(PumpUntil([&] { return bool(tcp->IsWriteAble()); }));
  // The fields must hold something before the close, or finding them at 0 afterwards would prove
  // nothing.
  ASSERT_EQ(tcp->BytesSent(), 3);
  ASSERT_EQ(tcp->BytesReceived(), 5);
  ASSERT_EQ(tcp->IsReadAble(), nw::Boolean(true));
  // Switched off only now, after the five bytes went through the buffer. Since true is the
  // default, false shows that the close keeps the owner's choice.
  tcp->UseBuffer(false);
  tcp->wsClose();

  EXPECT_EQ(tcp->BytesSent(), 0);
  EXPECT_EQ(tcp->BytesReceived(), 0);
  EXPECT_EQ(tcp->IsReadAble(), nw::Boolean(false));
  EXPECT_EQ(tcp->IsWriteAble(), nw::Boolean(false));
  EXPECT_EQ(tcp->RemoteHostIP(), "");
  EXPECT_EQ(tcp->UseByteCounting(), nw::Boolean(true));
  EXPECT_EQ(tcp->UseBuffer(), nw::Boolean(false));
  EXPECT_EQ(tcp->ConnectionTimeOut(), 7);
  EXPECT_EQ(tcp->Tag(), "mine");
}

TEST_F(ConnectedClient, WsCloseHandsBufferedBytesToDataUnRead) {
  Connect();
  ASSERT_TRUE(SendAll(peer, "0123456789"));
  ASSERT_TRUE(log->Await("DataArrival(10)"));
  log->Clear();
  tcp->wsClose();
  // The unread bytes are handed over last, when the state is already closed. This is their last
  // chance, as the buffer is empty afterwards.
  EXPECT_EQ(log->events, (Seq{"Closed", "StateChange(0,7)", "DataUnRead(10)"}));
  EXPECT_EQ(log->unread, "0123456789");
  // Starts with some text, so that the empty result shows that the call really wrote to the
  // variable.
  nw::Variant data = std::string("x");
  tcp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "");  // the buffer is empty afterwards
}

TEST_F(ConnectedClient, DestroyingAConnectedObjectRaisesNoClosed) {
  Connect();
  ASSERT_TRUE(SendAll(peer, "abc"));
  ASSERT_TRUE(log->Await("DataArrival(3)"));
  log->Clear();
  // The log outlives the object, so events raised during the destruction can still be compared
  // below.
  tcp.reset();
  EXPECT_EQ(log->events, (Seq{"StateChange(0,7)", "DataUnRead(3)"}));
  EXPECT_EQ(log->unread, "abc");
  EXPECT_TRUE(AwaitPeerClose(peer));
}

TEST_F(ConnectedClient, ClosingUnregistersTheSocketFromItsOptions) {
  Connect();
  EXPECT_EQ(tcp->SocketOptions()->Handle(), tcp->SocketHandle());
  // The options object stays, but loses its socket: the handle goes back to -1 and sizes read as
  // 0.
  tcp->wsClose();
  EXPECT_EQ(tcp->SocketOptions()->Handle(), -1);
  EXPECT_EQ(tcp->SocketOptions()->ReceiveBufferSize(), 0);  // nothing to read from
}

// The options and information objects are made when first asked for, yet
// read as if they came with the object: the same one at every call, the
// options still there for the handlers of the last close, the information
// object gone by then -- whether or not they were asked for before.
class OwnedObjects : public ConnectedClient, public ::testing::WithParamInterface<bool> {};

TEST_P(OwnedObjects, AreTheSameAtEveryCallAndAsTheLastCloseFindsThem) {
  const bool askedBefore = GetParam();
  if (askedBefore) {
    EXPECT_EQ(tcp->SocketOptions(), tcp->SocketOptions());
    EXPECT_EQ(tcp->WinsockInfo(), tcp->WinsockInfo());
  }
  Connect();
  // The test keeps its own reference, so the options can still be examined once the object is
  // gone.
  const auto options = tcp->SocketOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(tcp->SocketOptions(), options);
  EXPECT_EQ(options->Handle(), tcp->SocketHandle());
  ASSERT_NE(tcp->WinsockInfo(), nullptr);
  EXPECT_EQ(tcp->WinsockInfo(), tcp->WinsockInfo());

  // reset() empties tcp before the object is destroyed, so the handler has to reach the object
  // through a plain pointer. It is valid there because the close runs during the destruction.
  nwTCP* raw = tcp.get();
  int closes = 0;
  // Both flags start at the opposite of what is expected, so a handler that did not run could not
  // make the test pass.
  bool infoThere = true;
  bool optionsThere = false;
  auto sub = tcp->StateChange.Connect([&](nwTCPState&, nwTCPState&) {
    ++closes;
    infoThere = raw->WinsockInfo() != nullptr;
    optionsThere = raw->SocketOptions() == options;
  });
  tcp.reset();
  // The destruction goes from connected to closed in a single change, so the flags come from that
  // one call.
  ASSERT_EQ(closes, 1);
  EXPECT_FALSE(infoThere);
  EXPECT_TRUE(optionsThere);
  EXPECT_EQ(options->Handle(), -1);
}

// Runs the test once without and once with the objects asked for before the connect.
INSTANTIATE_TEST_SUITE_P(AskedBeforeTheConnect, OwnedObjects, ::testing::Bool());

// An object made while Winsock would not start (its information object and
// resolver included) leaves the session of a later object alone when it
// goes.
TEST(TcpObject, AnObjectWithoutASessionLeavesOthersAlone) {
  // Drops faults that an earlier test may have left, so that only the ones queued next count.
  win::fault::Reset();
  for (int call = 0; call < 3; ++call) win::fault::FailNext("WSAStartup");
  auto lone = nwTCP::New();
  // Confirms that no start got through, as the rest of the test depends on lone holding no share
  // of the session.
  ASSERT_EQ(nw::WinsockUseCount(), 0);

  auto other = nwTCP::New();
  const int32_t uses = nw::WinsockUseCount();
  const int32_t window = nw::NotifyHandle();
  ASSERT_GT(uses, 0);
  // Were lone to give back a use it never had, the count would drop and the other object could
  // lose its notification window.
  lone.reset();
  EXPECT_EQ(nw::WinsockUseCount(), uses);
  EXPECT_EQ(nw::NotifyHandle(), window);
  // Removes any queued failure that was not used up, which would otherwise hit a later test.
  win::fault::Reset();
}
