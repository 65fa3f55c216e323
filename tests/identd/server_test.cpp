// The ident server's life: defaults, the Enable switch, starting on a port
// in use, refused and replaced clients, slow, silent and flooding clients,
// out-of-band data, and its errors with their suppression and getters.
#include "IdentTestSupport.h"

#include <atomic>
#include <thread>

namespace nwtest {
namespace {

// ---------------------------------------------------------------- defaults --

TEST(IdentServer, ANewServerHasItsDefaultsAndRaisesNothing) {
  // RemoteIP and RemotePort start out empty. The "-1" that other tests see comes only after a
  // query connection has been closed, so the two values tell a fresh server from one that has
  // served.
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  EXPECT_EQ(server->Enable(), nw::Boolean(true));
  EXPECT_EQ(server->Enable().Value(), -1);
  EXPECT_EQ(server->Port(), "113");
  EXPECT_EQ(server->UserID(), "nw");
  EXPECT_EQ(server->System(), "WIN32");
  EXPECT_EQ(server->RemoteIP(), "");
  EXPECT_EQ(server->RemotePort(), "");
  EXPECT_EQ(server->LastErrorCode(), 0);
  EXPECT_EQ(server->LastErrorDescription(), "");
  // Pumping for a while gives a late or queued event the chance to reach the log before it is
  // judged empty.
  PumpFor(50ms);
  EXPECT_TRUE(log.events.empty());
}

TEST(IdentServer, PropertiesAreStoredUnchanged) {
  auto server = nwIDENTD::New();
  server->Port(" auth ");
  // The empty value must read back empty here. The dash that stands for an empty field is put in
  // when a reply is made, not when the property is set.
  server->System("");
  server->UserID("a b:c");
  EXPECT_EQ(server->Port(), " auth ");
  EXPECT_EQ(server->System(), "");
  EXPECT_EQ(server->UserID(), "a b:c");
}

TEST(IdentServer, DestructionStopsEvenANeverStartedServer) {
  int stopped = 0;
  {
    auto server = nwIDENTD::New();
    // The subscription is still held when reset() destroys the server, so the handler can count
    // the StoppedIdent raised on the way out. The counter lives outside the block because the
    // handler refers to it.
    auto sub = server->StoppedIdent.Connect([&] { ++stopped; });
    server.reset();
  }
  EXPECT_EQ(stopped, 1);
}

// ----------------------------------------------------------- Enable switch --

TEST(IdentServer, EnableStartsAndStopsOnlyOnAChange) {
  ReservedPort reserved;
  ASSERT_TRUE(reserved.valid());
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  server->Port(reserved.text());

  server->Enable(true);  // already on: nothing listens yet, nothing happens
  EXPECT_TRUE(log.events.empty());
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());

  // The switch was on although nothing listened, so turning it off is a change and StoppedIdent is
  // raised without any start before it.
  server->Enable(false);
  EXPECT_EQ(log.events, Seq{"StoppedIdent"});
  EXPECT_EQ(server->Enable().Value(), 0);
  server->Enable(false);
  EXPECT_EQ(log.events, Seq{"StoppedIdent"});

  server->Enable(true);
  EXPECT_EQ(log.events, (Seq{"StoppedIdent", "StartedIdent"}));
  EXPECT_EQ(server->Enable().Value(), -1);
  EXPECT_EQ(Ask(*server, reserved.port(), "1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");

  // Any true value is on: no restart.
  log.Clear();
  // The argument holds 1 and the server's own value is -1. Both count as true, so there is no
  // change, and the getter goes on giving -1.
  server->Enable(nw::Boolean(1));
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(server->Enable().Value(), -1);

  server->Enable(false);
  EXPECT_EQ(log.events, Seq{"StoppedIdent"});
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
}

TEST(IdentServer, StartAndStopLeaveEnableAlone) {
  ReservedPort reserved;
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  server->Port(reserved.text());
  server->Enable(false);
  server->IDStart();
  EXPECT_EQ(server->Enable().Value(), 0);
  EXPECT_EQ(Ask(*server, reserved.port(), "x\r\n"), "x : USERID : WIN32 : nw\r\n");
  server->IDStop();
  EXPECT_EQ(server->Enable().Value(), 0);
  // The first StoppedIdent comes from Enable(false) on a server that never listened, the last one
  // from IDStop. Neither IDStart nor IDStop touched the switch, which read 0 both times.
  EXPECT_EQ(log.events, (Seq{"StoppedIdent", "StartedIdent", "RequestConnect", "SentReply", "StoppedIdent"}));
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
}

TEST(IdentServer, StartingAgainRebindsAfterAChangeOfPort) {
  ReservedPort first, second;
  auto server = nwIDENTD::New();
  server->Port(first.text());
  server->IDStart();
  server->Port(second.text());
  EXPECT_TRUE(ConnectTo(first.port()).valid());  // used at the next start only
  // There is no IDStop in between: the second start itself has to give up the listener on the
  // first port before it serves on the second.
  server->IDStart();
  EXPECT_FALSE(ConnectTo(first.port()).valid());
  EXPECT_EQ(Ask(*server, second.port(), "1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

TEST_F(IdentServerTest, StoppingKeepsTheQueryConnectionThatIsOpen) {
  Fd client = Client();
  ASSERT_TRUE(client.valid());
  // Client() comes back with RequestConnect already raised, so the server holds this connection
  // before it stops. Only the listener goes; the query connection lives on until it is answered.
  server->IDStop();
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
  ASSERT_TRUE(SendAll(client, "7 , 8\r\n"));
  EXPECT_EQ(ReadToClose(client), "7 , 8 : USERID : WIN32 : nw\r\n");
}

// ---------------------------------------------------------- port in use --

TEST(IdentServer, APortInUseIsReportedTwiceAndNothingStarts) {
  Fd taken = Listen("0.0.0.0");
  ASSERT_TRUE(taken.valid());
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  server->Port(std::to_string(PortOf(taken.get())));
  server->IDStart();
  // One failed start raises two errors: the bind error with the system's text, then the server's
  // own 9951. The second overwrites the first, so the getters below give 9951.
  EXPECT_EQ(log.events, (Seq{"IdentdError(10048)", "IdentdError(9951)"}));
  EXPECT_EQ(log.errorTexts, (std::vector<std::string>{"Address already in use", "Can't bind port"}));
  EXPECT_EQ(server->LastErrorCode(), 9951);
  EXPECT_EQ(server->LastErrorDescription(), "Can't bind port");

  // Once the port is free the server starts; nothing of it was left bound.
  const uint16_t port = PortOf(taken.get());
  // The port number was read just before this, because a closed descriptor can no longer be asked
  // for it.
  taken.Close();
  log.Clear();
  server->IDStart();
  EXPECT_EQ(log.events, Seq{"StartedIdent"});
  EXPECT_EQ(Ask(*server, port, "1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

TEST(IdentServer, AnyOtherBindFailureIsRelayedAndStillStarts) {
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  // 70000 is above 65535, the highest port there is, so the bind fails with something other than
  // "in use".
  server->Port("70000");
  server->IDStart();
  // Only 10048 is followed by 9951 and ends the start. With 10014 the start goes on and
  // StartedIdent is raised as usual.
  EXPECT_EQ(log.events, (Seq{"IdentdError(10014)", "StartedIdent"}));
  EXPECT_EQ(log.errorTexts, std::vector<std::string>{"Bad Address"});
  EXPECT_EQ(server->LastErrorCode(), 10014);
  EXPECT_EQ(server->LastErrorDescription(), "Unknown Error");  // the server's text for the code
}

// ------------------------------------------------------- errors and getters --

TEST(IdentServer, ARepeatedCodeIsDroppedUntilAnotherIsRaised) {
  Fd taken = Listen("0.0.0.0");
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  server->Port("70000");
  server->IDStart();
  // This start fails with 10014 again. The code equals the remembered one, so its event is
  // dropped, but StartedIdent still comes: one error and two starts in the log.
  server->IDStart();
  EXPECT_EQ(log.events, (Seq{"IdentdError(10014)", "StartedIdent", "StartedIdent"}));

  // The getters clear, each on its own.
  EXPECT_EQ(server->LastErrorCode(), 10014);
  EXPECT_EQ(server->LastErrorCode(), 0);
  EXPECT_EQ(server->LastErrorDescription(), "Unknown Error");
  EXPECT_EQ(server->LastErrorDescription(), "");
  // A dropped error sets neither.
  server->IDStart();
  // Reading the fields emptied them but did not forget the code. The third 10014 is therefore
  // still a repeat and leaves 0 and the empty text in place.
  EXPECT_EQ(server->LastErrorCode(), 0);
  EXPECT_EQ(server->LastErrorDescription(), "");

  // Codes that take turns are each new.
  server->Port(std::to_string(PortOf(taken.get())));
  log.Clear();
  server->IDStart();
  // Each start raises 10048 and then 9951. When the second start begins, 9951 is the remembered
  // code, so 10048 counts as new, and after it 9951 does too: four events in all.
  server->IDStart();
  EXPECT_EQ(log.events,
            (Seq{"IdentdError(10048)", "IdentdError(9951)", "IdentdError(10048)", "IdentdError(9951)"}));

  // ClearLastError empties both fields and keeps the code remembered.
  server->Port("70000");
  log.Clear();
  // The last code raised was 9951, so 10014 is new again and its event comes through.
  server->IDStart();
  EXPECT_EQ(log.events, (Seq{"IdentdError(10014)", "StartedIdent"}));
  server->ClearLastError();
  EXPECT_EQ(server->LastErrorDescription(), "");
  EXPECT_EQ(server->LastErrorCode(), 0);
  server->IDStart();
  EXPECT_EQ(log.events, (Seq{"IdentdError(10014)", "StartedIdent", "StartedIdent"}));
}

TEST(IdentServer, TheCodeTheHandlerLeavesIsTheOneRemembered) {
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  // The log was connected first and writes down 10014 before this handler changes the code to 5.
  // What is left after the handlers, 5, is what the next error is compared with, so the second
  // 10014 is not a repeat.
  auto rewrite = server->IdentdError.Connect([](int32_t& code, std::string&) { code = 5; });
  server->Port("70000");
  server->IDStart();
  server->IDStart();  // 10014 is not what was remembered
  EXPECT_EQ(log.events, (Seq{"IdentdError(10014)", "StartedIdent", "IdentdError(10014)", "StartedIdent"}));
  EXPECT_EQ(server->LastErrorCode(), 10014);  // the field keeps the real code
}

TEST_F(IdentServerTest, ErrorsOfTheQueryConnectionAreRelayed) {
  Fd client = Client();
  ASSERT_TRUE(client.valid());
  Reset(client);
  ASSERT_TRUE(log->Await("IdentdError(10054)"));
  // The event carries the system's text for the reset. The getter has only the server's own table
  // to draw on, and 10054 is not in it, hence "Unknown Error" below.
  EXPECT_EQ(log->errorTexts, std::vector<std::string>{"Connection reset by peer"});
  EXPECT_EQ(server->LastErrorCode(), 10054);
  EXPECT_EQ(server->LastErrorDescription(), "Unknown Error");
  // The server answers the next client all the same.
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

// ------------------------------------------------------- clients refused --

TEST_F(IdentServerTest, ARejectedClientIsClosedAndChangesNothing) {
  // A complete query first brings the remote fields to "-1". If the refused client were taken in,
  // they would show its address instead, so the checks below can tell the difference.
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
  ASSERT_EQ(server->RemoteIP(), "-1");
  auto reject = server->RequestConnect.Connect(
      [](std::string&, std::string&, nw::Boolean& bReject) { bReject = true; });
  Fd client = ConnectTo(reserved.port());
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(SendAll(client, "3 , 4\r\n"));
  EXPECT_EQ(ReadToClose(client), "");  // closed without a reply
  EXPECT_EQ(server->RemoteIP(), "-1");
  EXPECT_EQ(server->RemotePort(), "-1");
  // One RequestConnect is from the answered query and one from the refused client; the single
  // SentReply belongs to the first.
  EXPECT_EQ(log->Count("RequestConnect"), 2);
  EXPECT_EQ(log->Count("SentReply"), 1);
}

TEST_F(IdentServerTest, TheHandlersAddressBecomesRemoteIPButThePortStaysTheClients) {
  // Both strings are passed by reference, but only the address is read back after the handler. The
  // port written here is ignored, and RemotePort keeps the one the client really connects from.
  auto rewrite = server->RequestConnect.Connect([](std::string& hIP, std::string& hPort, nw::Boolean&) {
    hIP = "10.9.8.7";
    hPort = "1";
  });
  Fd client = ConnectTo(reserved.port());
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(log->Await("RequestConnect"));
  EXPECT_EQ(server->RemoteIP(), "10.9.8.7");
  EXPECT_EQ(server->RemotePort(), std::to_string(PortOf(client.get())));
}

// ------------------------------------------ one query connection at a time --

TEST_F(IdentServerTest, ANewClientReplacesASilentOneWhichIsClosedWithoutAReply) {
  Fd silent = Client();
  ASSERT_TRUE(silent.valid());
  Fd second = Client();
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(server->RemotePort(), std::to_string(PortOf(second.get())));
  EXPECT_EQ(ReadToClose(silent), "");
  ASSERT_TRUE(SendAll(second, "60 , 70\r\n"));
  EXPECT_EQ(ReadToClose(second), "60 , 70 : USERID : WIN32 : nw\r\n");
  // What the replaced client sends now goes nowhere.
  ::send(silent.get(), "1 , 2\r\n", 7, MSG_NOSIGNAL);
  // If the server still held the replaced connection, this wait would let it answer, and a second
  // SentReply would show up in the log.
  PumpFor(100ms);
  EXPECT_EQ(log->events, (Seq{"RequestConnect", "RequestConnect", "SentReply"}));
}

TEST_F(IdentServerTest, ManySilentClientsInARowNeverStopTheServer) {
  // Keeping every descriptor open makes sure that it is the server that closes the connections.
  // Each new client pushes out the one before it, and the client of Ask pushes out the twentieth.
  std::vector<Fd> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(Client());
    ASSERT_TRUE(silent.back().valid());
  }
  EXPECT_EQ(Ask("9 , 9\r\n"), "9 , 9 : USERID : WIN32 : nw\r\n");
  for (const Fd& client : silent) EXPECT_EQ(ReadToClose(client), "");
}

// ------------------------------------------------ slow and flooding clients --

TEST_F(IdentServerTest, AQueryInPiecesIsAnsweredFromItsFirstPieceOnce) {
  Fd client = Client();
  ASSERT_TRUE(client.valid());
  const std::string query = "4 , 2\r\n";
  ASSERT_TRUE(SendAll(client, query.substr(0, 1)));
  std::string got;
  // More than two bytes means that the reply has begun. Waiting for it here proves that the answer
  // was made from "4" alone, before the other bytes are sent.
  ASSERT_TRUE(PumpUntil([&] { return !ReadSome(client, got) || got.size() > 2; }));
  // The rest arrives too late: the answer has been given.
  for (std::size_t i = 1; i < query.size(); ++i) ::send(client.get(), &query[i], 1, MSG_NOSIGNAL);
  got += ReadToClose(client);
  EXPECT_EQ(got, "4 : USERID : WIN32 : nw\r\n");
  EXPECT_EQ(log->events, (Seq{"RequestConnect", "SentReply"}));
  EXPECT_EQ(server->RemoteIP(), "-1");
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

// A client on a thread of its own that sends without pause until the
// server closes on it, so bytes keep arriving while the server answers.
TEST_F(IdentServerTest, AFloodingClientIsAnsweredOnceAndClosedEarly) {
  Fd client = Client();
  ASSERT_TRUE(client.valid());
  // The descriptor is made blocking, since on a non-blocking one a full send buffer would return
  // an error and end the flood too soon.
  const int flags = ::fcntl(client.get(), F_GETFL);
  ::fcntl(client.get(), F_SETFL, flags & ~O_NONBLOCK);
  // A send that makes no progress gives up after 20 seconds, inside the 30 seconds for which the
  // main thread pumps.
  timeval limit{20, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  constexpr std::size_t kCeiling = 256u << 20;
  // Both variables are written by the flooding thread and read by this one while it pumps, so they
  // have to be atomic.
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> done{false};
  std::thread flooder([&] {
    const std::string chunk(64 * 1024, 'a');
    while (sent < kCeiling) {
      // Once the server has closed, send fails and the loop ends. MSG_NOSIGNAL turns that into an
      // error return; a SIGPIPE would kill the test program.
      const ssize_t n = ::send(client.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    done = true;
  });
  const bool ended = PumpUntil([&] { return done.load(); }, 30s);
  // Shutting the socket down wakes a send that is still blocked, so that join can return. The
  // thread is joined before the assertion on purpose: a failed ASSERT leaves the function, and
  // destroying a joinable std::thread terminates the program.
  if (!ended) ::shutdown(client.get(), SHUT_RDWR);
  flooder.join();
  ASSERT_TRUE(ended);
  // The server closed long before the ceiling: nothing piles up.
  EXPECT_LT(sent.load(), kCeiling);
  PumpFor(100ms);
  ASSERT_EQ(log->Count("SentReply"), 1);
  const std::string& sentStr = log->replies[0];
  const std::string tail = " : USERID : WIN32 : nw";
  // Without this check a shorter text would make the unsigned subtraction below wrap around.
  ASSERT_GT(sentStr.size(), tail.size());
  EXPECT_EQ(sentStr.substr(sentStr.size() - tail.size()), tail);
  // The first character that is not 'a' must be the space that opens the tail, so nothing else got
  // into the echoed flood. With 65536 letters the text has 65558 characters, and both sides are
  // 65536.
  EXPECT_EQ(sentStr.find_first_not_of('a'), sentStr.size() - tail.size());
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

// ------------------------------------------------------------ out of band --

TEST_F(IdentServerTest, OutOfBandDataIsAnErrorAndGetsNoReply) {
  Fd client = Client();
  ASSERT_TRUE(client.valid());
  // MSG_OOB marks the last byte sent as urgent. That is enough for the whole query to go
  // unanswered, although ordinary bytes come before it.
  ASSERT_TRUE(SendAll(client, "1 , 2\r\n", MSG_OOB));
  EXPECT_EQ(ReadToClose(client), "");
  EXPECT_EQ(log->events, (Seq{"RequestConnect", "IdentdError(9952)"}));
  EXPECT_EQ(log->errorTexts, std::vector<std::string>{"Socket was sent out of band data"});
  EXPECT_EQ(server->LastErrorCode(), 9952);
  // 9952 is one of the server's own codes, so here the event and the getter give the same text.
  EXPECT_EQ(server->LastErrorDescription(), "Socket was sent out of band data");
  EXPECT_EQ(server->RemoteIP(), "-1");
  // A second time the code repeats: no event, and still no reply.
  Fd again = Client();
  ASSERT_TRUE(SendAll(again, "34", MSG_OOB));
  EXPECT_EQ(ReadToClose(again), "");
  EXPECT_EQ(log->Count("IdentdError(9952)"), 1);
  // The code was read, and so cleared, after the first client. The dropped repeat did not set it
  // again.
  EXPECT_EQ(server->LastErrorCode(), 0);
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

}  // namespace
}  // namespace nwtest
