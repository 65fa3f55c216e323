// What the ident server answers: the exact bytes of the reply for each kind
// of query, what SentReply carries, and the line-end removal on its own.
#include "IdentTestSupport.h"

#include "identd/IdentText.h"

#include <ostream>

namespace nwtest {
namespace {

using namespace std::string_literals;

// ------------------------------------------------------- the line end alone --

struct StripCase {
  const char* name;
  std::string text;
  std::string stripped;
};

TEST(StripLineEnd, RemovesOneOfEachLineEndCharacterInItsOrder) {
  const StripCase cases[] = {
      {"CrLf", "1 , 2\r\n", "1 , 2"},
      {"LoneLf", "1 , 2\n", "1 , 2"},
      {"LoneCr", "1 , 2\r", "1 , 2"},
      {"Nothing", "1 , 2", "1 , 2"},
      {"Empty", "", ""},
      // The pair first, wherever it is; then one CR and one LF of the rest.
      {"PairInTheMiddle", "1\r\n2\r\n", "12"},
      {"LfCrIsNoPair", "1\n\r2", "12"},
      {"TwoPairsKeepTheSecondLf", "a\r\nb\r\nc\r\n", "abc\r\n"},
      // One NUL goes, after the line-end characters.
      {"Nul", "1\0 , 2\r\n"s, "1 , 2"},
      {"SecondNulStays", "\0\0x"s, "\0x"s},
      {"Spaces stay", "  7 , 8  \r\n", "  7 , 8  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nw::StripLineEnd(c.text), c.stripped) << c.name;
  }
}

TEST(IdentErrorText, NamesTheServersOwnCodes) {
  EXPECT_EQ(nw::IdentErrorText(0), "No Error");
  EXPECT_EQ(nw::IdentErrorText(9951), "Can't bind port");
  EXPECT_EQ(nw::IdentErrorText(9952), "Socket was sent out of band data");
  EXPECT_EQ(nw::IdentErrorText(10048), "Unknown Error");
  EXPECT_EQ(nw::IdentErrorText(-1), "Unknown Error");
}

// ---------------------------------------------------------- over the wire --

struct ReplyCase {
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string system;
  std::string userID;
  std::string query;
  std::string reply;    // the bytes the client receives before the close
  std::string sentStr;  // what SentReply carries
};

class Replies : public IdentServerTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, AnswerEchoesTheQueryLineAndClosesTheConnection) {
  const ReplyCase& c = GetParam();
  server->System(c.system);
  server->UserID(c.userID);
  EXPECT_EQ(Ask(c.query), c.reply);
  EXPECT_EQ(log->events, (Seq{"RequestConnect", "SentReply"}));
  ASSERT_EQ(log->replies.size(), 1u);
  EXPECT_EQ(log->replies[0], c.sentStr);
  EXPECT_EQ(server->RemoteIP(), "-1");
  EXPECT_EQ(server->RemotePort(), "-1");
  // An empty field keeps the dash it was given.
  EXPECT_EQ(server->System(), c.system.empty() ? "-" : c.system);
  EXPECT_EQ(server->UserID(), c.userID.empty() ? "-" : c.userID);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, Replies,
    ::testing::Values(
        // What a chat server asks: the ports with a space before the comma.
        ReplyCase{"CrLf", "WIN32", "nw", "49084 , 6667\r\n", "49084 , 6667 : USERID : WIN32 : nw\r\n",
                  "49084 , 6667 : USERID : WIN32 : nw"},
        ReplyCase{"LoneLf", "WIN32", "nw", "49084 , 6667\n", "49084 , 6667 : USERID : WIN32 : nw\r\n",
                  "49084 , 6667 : USERID : WIN32 : nw"},
        ReplyCase{"NoLineEnd", "WIN32", "nw", "6193, 23", "6193, 23 : USERID : WIN32 : nw\r\n",
                  "6193, 23 : USERID : WIN32 : nw"},
        // An empty line gets the same kind of reply; SentReply loses the
        // leading space.
        ReplyCase{"EmptyLine", "WIN32", "nw", "\r\n", " : USERID : WIN32 : nw\r\n", ": USERID : WIN32 : nw"},
        ReplyCase{"EmptyUserID", "WIN32", "", "1 , 2\r\n", "1 , 2 : USERID : WIN32 : -\r\n",
                  "1 , 2 : USERID : WIN32 : -"},
        ReplyCase{"EmptySystem", "", "nw", "1 , 2\r\n", "1 , 2 : USERID : - : nw\r\n", "1 , 2 : USERID : - : nw"},
        ReplyCase{"BothEmpty", "", "", "1 , 2\r\n", "1 , 2 : USERID : - : -\r\n", "1 , 2 : USERID : - : -"},
        // The first NUL is removed, a second one is echoed; SentReply strips
        // the reply once more, so it loses that one too.
        ReplyCase{"Nul", "WIN32", "nw", "12\0, 34\r\n"s, "12, 34 : USERID : WIN32 : nw\r\n",
                  "12, 34 : USERID : WIN32 : nw"},
        ReplyCase{"TwoNuls", "WIN32", "nw", "1\0\0 2\r\n"s, "1\0 2 : USERID : WIN32 : nw\r\n"s,
                  "1 2 : USERID : WIN32 : nw"},
        // Spaces of the query are echoed; SentReply trims the outer ones.
        ReplyCase{"Spaces", "WIN32", "nw", "  7 , 8 \r\n", "  7 , 8  : USERID : WIN32 : nw\r\n",
                  "7 , 8  : USERID : WIN32 : nw"},
        // Not parsed: any text, any byte value, passes through.
        ReplyCase{"AnyText", "UNIX", "alice", "what\xe9\tever\r\n", "what\xe9\tever : USERID : UNIX : alice\r\n",
                  "what\xe9\tever : USERID : UNIX : alice"},
        // Line ends inside the query: one pair, one CR and one LF go (and
        // in SentReply the LF that was left).
        ReplyCase{"LineEndsInside", "WIN32", "nw", "1\r\n2\n\r\n", "12\n : USERID : WIN32 : nw\r\n",
                  "12 : USERID : WIN32 : nw"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(IdentServerTest, RequestConnectNamesTheClientAndRemoteFieldsFollowIt) {
  Fd client = Client();
  ASSERT_TRUE(client.valid());
  const std::string localPort = std::to_string(PortOf(client.get()));
  ASSERT_EQ(log->requests.size(), 1u);
  EXPECT_EQ(log->requests[0], (std::pair<std::string, std::string>{"127.0.0.1", localPort}));
  EXPECT_EQ(server->RemoteIP(), "127.0.0.1");
  EXPECT_EQ(server->RemotePort(), localPort);
  ASSERT_TRUE(SendAll(client, "5 , 6\r\n"));
  EXPECT_EQ(ReadToClose(client), "5 , 6 : USERID : WIN32 : nw\r\n");
  EXPECT_EQ(server->RemoteIP(), "-1");
  EXPECT_EQ(server->RemotePort(), "-1");
}

TEST_F(IdentServerTest, FieldsSetBetweenQueriesAreUsedByTheNext) {
  EXPECT_EQ(Ask("1 , 2\r\n"), "1 , 2 : USERID : WIN32 : nw\r\n");
  server->UserID("bob");
  server->System("OTHER");
  EXPECT_EQ(Ask("3 , 4\r\n"), "3 , 4 : USERID : OTHER : bob\r\n");
  EXPECT_EQ(log->Count("SentReply"), 2);
}

}  // namespace
}  // namespace nwtest
