// Handlers that release the server, or start and stop it, from inside its
// own events. Run under AddressSanitizer: a use after free fails the test.
#include "IdentTestSupport.h"

#include <functional>
#include <ostream>

namespace nwtest {
namespace {

// How a scenario brings the server to its event.
enum class Drive { BadPort, TakenPort, Start, StartStop, Query, OutOfBand, ResetClient };

struct ReleaseCase {
  friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  Drive drive;
  const char* releaseAt;  // the event (as IdentLog writes it) whose handler releases
  const char* answer;     // what the client receives before the close, if there is one
};

class Release : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(Release, TheServerGoesCleanlyFromInsideTheEvent) {
  const ReleaseCase& c = GetParam();
  ReservedPort reserved;
  ASSERT_TRUE(reserved.valid());
  Fd taken = Listen("0.0.0.0");
  auto server = nwIDENTD::New();
  const std::weak_ptr<nwIDENTD> weak = server;
  IdentLog log(*server);
  int releases = 0;
  const auto releaseAt = [&](const std::string& event) {
    if (event != c.releaseAt || !server) return;
    ++releases;
    server.reset();
  };
  std::vector<nw::Subscription> subs;
  subs.push_back(server->IdentdError.Connect(
      [&](int32_t& code, std::string&) { releaseAt("IdentdError(" + std::to_string(code) + ")"); }));
  subs.push_back(server->StartedIdent.Connect([&] { releaseAt("StartedIdent"); }));
  subs.push_back(server->StoppedIdent.Connect([&] { releaseAt("StoppedIdent"); }));
  subs.push_back(server->RequestConnect.Connect(
      [&](std::string&, std::string&, nw::Boolean&) { releaseAt("RequestConnect"); }));
  subs.push_back(server->SentReply.Connect([&](std::string&) { releaseAt("SentReply"); }));

  const auto start = [&](const std::string& port) {
    server->Port(port);
    server->IDStart();
  };
  Fd client;
  switch (c.drive) {
    case Drive::BadPort:
      start("70000");
      break;
    case Drive::TakenPort:
      start(std::to_string(PortOf(taken.get())));
      break;
    case Drive::Start:
      start(reserved.text());
      break;
    case Drive::StartStop:
      start(reserved.text());
      server->IDStop();
      break;
    case Drive::Query:
    case Drive::OutOfBand:
    case Drive::ResetClient:
      start(reserved.text());
      client = ConnectTo(reserved.port());
      ASSERT_TRUE(client.valid());
      if (c.drive == Drive::ResetClient) {
        ASSERT_TRUE(PumpUntil([&] { return log.Count("RequestConnect") > 0; }));
        Reset(client);
      } else {
        ASSERT_TRUE(SendAll(client, "1 , 2\r\n", c.drive == Drive::OutOfBand ? MSG_OOB : 0));
      }
      break;
  }
  ASSERT_TRUE(PumpUntil([&] { return releases > 0; })) << "no " << c.releaseAt;
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(weak.expired());
  if (client.valid()) {
    EXPECT_EQ(ReadToClose(client), c.answer);
  }
  // Nothing of the server is left listening.
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
}

INSTANTIATE_TEST_SUITE_P(
    Events, Release,
    ::testing::Values(ReleaseCase{"RelayedBindError", Drive::BadPort, "IdentdError(10014)", ""},
                      ReleaseCase{"PortInUse", Drive::TakenPort, "IdentdError(10048)", ""},
                      ReleaseCase{"CantBindPort", Drive::TakenPort, "IdentdError(9951)", ""},
                      ReleaseCase{"StartedIdent", Drive::Start, "StartedIdent", ""},
                      ReleaseCase{"StoppedIdent", Drive::StartStop, "StoppedIdent", ""},
                      // The client is adopted, then closed with the server.
                      ReleaseCase{"RequestConnect", Drive::Query, "RequestConnect", ""},
                      ReleaseCase{"SentReply", Drive::Query, "SentReply", "1 , 2 : USERID : WIN32 : nw\r\n"},
                      ReleaseCase{"OutOfBand", Drive::OutOfBand, "IdentdError(9952)", ""},
                      ReleaseCase{"QueryConnectionError", Drive::ResetClient, "IdentdError(10054)", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ------------------------------------------------ starting and stopping --

class Restart : public IdentServerTest {};

TEST_F(Restart, StartingAgainFromStartedIdentAnnouncesOnce) {
  auto again = server->StartedIdent.Connect([&] { server->IDStart(); });
  server->IDStart();
  EXPECT_EQ(log->events, Seq{"StartedIdent"});
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

TEST_F(Restart, StoppingAgainFromStoppedIdentAnnouncesOnce) {
  auto again = server->StoppedIdent.Connect([&] { server->IDStop(); });
  server->IDStop();
  EXPECT_EQ(log->events, Seq{"StoppedIdent"});
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
}

TEST_F(Restart, AStartFromStoppedIdentWins) {
  auto restart = server->StoppedIdent.Connect([&] { server->IDStart(); });
  server->IDStop();
  EXPECT_EQ(log->events, (Seq{"StoppedIdent", "StartedIdent"}));
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

TEST_F(Restart, SwitchingOffFromStartedIdentWins) {
  auto off = server->StartedIdent.Connect([&] { server->Enable(false); });
  server->IDStart();
  EXPECT_EQ(log->events, (Seq{"StartedIdent", "StoppedIdent"}));
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
}

TEST_F(Restart, AStartOnAnotherPortFromThePortInUseErrorWins) {
  Fd taken = Listen("0.0.0.0");
  server->Port(std::to_string(PortOf(taken.get())));
  auto elsewhere = server->IdentdError.Connect([&](int32_t& code, std::string&) {
    if (code != 10048) return;
    server->Port(reserved.text());
    server->IDStart();
  });
  server->IDStart();
  // The 9951 of the first start is never raised: the second one bound.
  EXPECT_EQ(log->events, (Seq{"IdentdError(10048)", "StartedIdent"}));
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
}

TEST_F(Restart, StoppingFromThePortInUseErrorStillTellsThePortInUse) {
  Fd taken = Listen("0.0.0.0");
  server->Port(std::to_string(PortOf(taken.get())));
  auto stop = server->IdentdError.Connect([&](int32_t& code, std::string&) {
    if (code == 10048) server->IDStop();
  });
  server->IDStart();
  EXPECT_EQ(log->events, (Seq{"IdentdError(10048)", "StoppedIdent", "IdentdError(9951)"}));
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
}

TEST_F(Restart, StoppingFromRequestConnectStillAnswersThatClient) {
  auto stop = server->RequestConnect.Connect([&](std::string&, std::string&, nw::Boolean&) { server->IDStop(); });
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
  EXPECT_FALSE(ConnectTo(reserved.port()).valid());
}

// The reply lets pending messages run once before it closes; a client
// that connected right behind the query is taken in there, and the close
// of the answered connection must not hit it.
TEST_F(IdentServerTest, AClientRightBehindAQueryGetsItsOwnAnswer) {
  Fd first = Client();
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(SendAll(first, "1 , 2\r\n"));
  Fd second = ConnectTo(reserved.port());
  ASSERT_TRUE(second.valid());
  const std::string secondPort = std::to_string(PortOf(second.get()));
  ASSERT_TRUE(PumpUntil([&] { return server->RemotePort() == secondPort; }));
  ASSERT_TRUE(SendAll(second, "3 , 4\r\n"));
  EXPECT_EQ(ReadToClose(second), "3 , 4 : USERID : WIN32 : nw\r\n");
  // The first was answered before the second came in, or replaced by it.
  const std::string firstAnswer = ReadToClose(first);
  EXPECT_TRUE(firstAnswer == "1 , 2 : USERID : WIN32 : nw\r\n" || firstAnswer.empty()) << firstAnswer;
}

}  // namespace
}  // namespace nwtest
