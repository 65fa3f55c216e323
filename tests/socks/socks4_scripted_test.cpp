// nwSOCKS4 against a scripted proxy: the exact request bytes, each reply
// code, replies split or coalesced with the target's data, the BIND
// replies, the proxy closing half way, and requests refused before
// anything is sent. Every case runs in both receive styles.
#include "socks/Socks4Script.h"

using namespace nwtest;

namespace {

using Case = ScriptCase<nwSOCKS4>;

// The host that connected to a BIND: 192.168.1.20:1024.
const std::string kPeer = B({0, 90, 4, 0, 192, 168, 1, 20});

// Text of error 12005, shared by several causes: a reply code outside 90 to 93, a connection
// closed inside a reply, and a proxy that falls silent.
const std::string kUnexpected = "Returned data was not expected of a SOCKS4 server";

// Builds a case in which the proxy answers the CONNECT with one eight-byte reply whose second byte
// is cd. The expected outcome is the error and then Closed, with no data passed on.
Case Rejection(int cd, int code, const std::string& text) {
  return {"Cd" + std::to_string(cd), Target, {{kConnect, {B({0, cd, 0, 0, 0, 0, 0, 0})}}},
          {Error(code, text), "Closed"}, "", true};
}

// Each case gives a name, the settings, the script, the expected events, the expected data and a
// flag that is true in exactly the cases that end in Closed. A script step pairs the request
// awaited with the answers sent, and a third value of true has the proxy close afterwards. An
// empty script means that the settings must fail before a request goes out. Names become test
// names, so they must be unique and made of letters and digits.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"Connect", Target, {{kConnect, {kGranted}}}, {"Successful"}, "", false},
      // The RemoteResolve addition: the name goes to the proxy (SOCKS4a).
      {"RemoteResolveSendsTheName",
       [](nwSOCKS4& s) {
         s.RemoteResolve(true);
         s.UserName("me");
         s.RemoteHost("target.example");
         s.RemotePort("80");
       },
       {{B({4, 1, 0, 80, 0, 0, 0, 1}) + "me" + B({0}) + "target.example" + B({0}), {kGranted}}}, {"Successful"}, "",
       false},
      {"RemoteResolveLeavesAnAddressAsItIs",
       [](nwSOCKS4& s) {
         // A dotted address fits the four address bytes, so the request stays the plain one even
         // with RemoteResolve on.
         Target(s);
         s.RemoteResolve(true);
       },
       {{kConnect, {kGranted}}}, {"Successful"}, "", false},
      {"RemoteResolveRefusesANameWithAZero",
       [](nwSOCKS4& s) {
         s.RemoteResolve(true);
         // The explicit length keeps the zero inside the string: 3 + 1 + 4 = 8 bytes. Without it
         // the name would end at "bad". The request ends the name with a zero byte, so one inside
         // it would cut the name short.
         s.RemoteHost(std::string("bad\0name", 8));
         s.RemotePort("80");
       },
       {}, {Error(12001, "Can't resolve passed host to IP"), "Closed"}, "", true},
      {"ConnectWithUserId",
       [](nwSOCKS4& s) {
         Target(s);
         s.UserName("abc");
       },
       {{B({4, 1, 4, 56, 10, 1, 2, 3}) + "abc" + B({0}), {kGranted}}}, {"Successful"}, "", false},
      {"PortAtTheTopOfTheRange",
       [](nwSOCKS4& s) {
         Target(s);
         // The port travels as two bytes, high byte first: 65535 is 255 * 256 + 255.
         s.RemotePort("65535");
       },
       {{B({4, 1, 255, 255, 10, 1, 2, 3, 0}), {kGranted}}}, {"Successful"}, "", false},
      {"ReplyByteByByte", Target, {{kConnect, Split(kGranted)}}, {"Successful"}, "", false},
      {"ReplyOfNineBytesIsAReplyAndData", Target, {{kConnect, {kGranted + "x"}}}, {"Successful", "Data"}, "x",
       false},
      {"ReplySplitThenData", Target, {{kConnect, {kGranted.substr(0, 7), kGranted.substr(7) + "hello"}}},
       {"Successful", "Data"}, "hello", false},
      {"VersionByteNotExamined", Target, {{kConnect, {B({4, 90, 0, 0, 0, 0, 0, 0})}}}, {"Successful"}, "",
       false},
      {"Bind", Bind, {{kBind, {kGranted, kPeer + "from peer"}}}, {"SuccessfulBind", "HostConnected", "Data"},
       "from peer", false},
      {"BindRepliesAndDataInOneRead", Bind, {{kBind, {kGranted + kPeer + "x"}}},
       {"SuccessfulBind", "HostConnected", "Data"}, "x", false},
      {"BindRepliesByteByByte", Bind, {{kBind, Split(kGranted + kPeer)}}, {"SuccessfulBind", "HostConnected"},
       "", false},
      {"OtherMethodsAwaitNoSecondReply",
       [](nwSOCKS4& s) {
         Target(s);
         // A method value that is neither Connect nor Bind still sends the BIND request and raises
         // SuccessfulBind, but the negotiation ends with the first reply. The eight bytes of the
         // second reply therefore arrive as data.
         s.Method(static_cast<nwSOCKS4Method>(3));
       },
       {{kBind, {kGranted + kPeer}}}, {"SuccessfulBind", "Data"}, kPeer, false},
      {"BindSecondReplyBroadcastAddress", Bind, {{kBind, {kGranted, B({0, 90, 0, 80, 255, 255, 255, 255})}}},
       {"SuccessfulBind", Error(12010, "SOCKS4 returned a host that could not be decoded"), "Closed"}, "", true},
      {"BindSecondReplyRejected", Bind, {{kBind, {kGranted, B({0, 91, 0, 0, 0, 0, 0, 0})}}},
       {"SuccessfulBind", Error(12006, "SOCKS4 returned: Request rejected or failed"), "Closed"}, "", true},

      // The proxy closes half way.
      {"CloseWithoutReply", Target, {{kConnect, {}, true}},
       {Error(12004, "Proxy closed connection without sending extended error information"), "Closed"}, "",
       true},
      {"CloseInsideReply", Target, {{kConnect, {kGranted.substr(0, 3)}, true}},
       {Error(12005, kUnexpected), "Closed"}, "", true},
      {"CloseBeforeSecondBindReply", Bind, {{kBind, {kGranted}, true}}, {"SuccessfulBind", "Closed"}, "", true},
      {"CloseInsideSecondBindReply", Bind, {{kBind, {kGranted, kPeer.substr(0, 7)}, true}},
       {"SuccessfulBind", Error(12005, kUnexpected), "Closed"}, "", true},

      // Refused before anything is sent.
      {"PortOutOfRange",
       [](nwSOCKS4& s) {
         Target(s);
         // One past the largest port. Cut to two bytes it would become 0, so it has to be refused
         // before the request is built.
         s.RemotePort("65536");
       },
       {}, {Error(12002, "Can not find port number from name"), "Closed"}, "", true},
      {"NegativePort",
       [](nwSOCKS4& s) {
         Target(s);
         s.RemotePort("-1");
       },
       {}, {Error(12002, "Can not find port number from name"), "Closed"}, "", true},
      {"UnknownService",
       [](nwSOCKS4& s) {
         Target(s);
         s.RemotePort("no-such-service");
       },
       {}, {Error(12002, "Can not find port number from name"), "Closed"}, "", true},
      {"NoTarget", [](nwSOCKS4& s) { s.RemotePort("80"); }, {},
       {Error(12001, "Can't resolve passed host to IP"), "Closed"}, "", true},
      {"UserIdWithAZeroByte",
       [](nwSOCKS4& s) {
         Target(s);
         // Five bytes: a, b, 0, 4, 1. The user id ends at the first zero in the request, so the
         // bytes behind this one would be read as something other than the id.
         s.UserName(std::string("ab\0\4\1", 5));
       },
       {}, {Error(12015, "User id contains a zero byte"), "Closed"}, "", true},
  };
  // Both BIND replies and data, cut in two at every point.
  // A cut inside the data passes it on in two pieces.
  const std::string both = kGranted + kPeer + "data";
  // Two replies of eight bytes make 16, and "data" brings the whole to 20.
  const std::size_t replies = kGranted.size() + kPeer.size();
  // Cuts run from 1 to 19, so neither piece is empty. A cut at 8 falls between the replies. A cut
  // at 16 leaves exactly "data" for the second piece and still gives one Data event, while 17 to
  // 19 split the data and give two.
  for (std::size_t at = 1; at < both.size(); ++at) {
    cases.push_back({"BindCutAt" + std::to_string(at), Bind, {{kBind, {both.substr(0, at), both.substr(at)}}},
                     at <= replies ? Seq{"SuccessfulBind", "HostConnected", "Data"}
                                   : Seq{"SuccessfulBind", "HostConnected", "Data", "Data"},
                     "data", false});
  }
  cases.push_back(Rejection(91, 12006, "SOCKS4 returned: Request rejected or failed"));
  cases.push_back(Rejection(92, 12007, "SOCKS4 returned: Can't connect to IDENTD"));
  cases.push_back(Rejection(
      93, 12008, "SOCKS4 returned: Request rejected because the client program and identd report different user-ids"));
  // Code 91 has an error of its own, while 0xA7 (167) is unknown and falls to 12005. Both paths
  // must drop what follows the reply.
  for (const int cd : {91, 0xA7}) {
    Case withData = Rejection(cd, cd == 91 ? 12006 : 12005,
                              cd == 91 ? "SOCKS4 returned: Request rejected or failed" : kUnexpected);
    withData.name += "FollowedByData";
    // Appended to the answer itself, so the bytes go out together with the refusal. The expected
    // data stays empty, which makes any byte passed on a failure.
    withData.script.back().answers.back() += "leak";
    cases.push_back(withData);
  }
  // A proxy that falls silent before its reply is complete.
  const auto silent = [](nwSOCKS4& s) {
    Target(s);
    // The proxy keeps the connection open in these cases, so only the timeout can end them.
    // Silence gives 12005 even when no reply byte came, whereas a close at that point gives 12004.
    s.HandshakeTimeOut(1);
  };
  cases.push_back({"SilentAfterTheRequest", silent, {{kConnect, {}}}, {Error(12005, kUnexpected), "Closed"}, "", true});
  cases.push_back({"SilentInsideTheReply", silent, {{kConnect, {kGranted.substr(0, 3)}}},
                   {Error(12005, kUnexpected), "Closed"}, "", true});
  // Codes outside the known range: 0, then 89 just below the granted code 90, and 94 just above
  // the last known refusal 93.
  cases.push_back(Rejection(0, 12005, kUnexpected));
  cases.push_back(Rejection(89, 12005, kUnexpected));
  cases.push_back(Rejection(94, 12005, kUnexpected));
  return cases;
}

class Scripted : public ::testing::TestWithParam<std::tuple<Case, Style>> {};

TEST_P(Scripted, Negotiation) { RunScriptCase(std::get<0>(GetParam()), std::get<1>(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Socks4, Scripted,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Style::Buffered, Style::Raw)),
                         [](const auto& testInfo) {
                           // The style is part of the name because every case runs twice and test
                           // names may not repeat.
                           return std::get<0>(testInfo.param).name + "_" + StyleName(std::get<1>(testInfo.param));
                         });

}  // namespace

// A refusal followed at once by bytes and a reset: the reset means the TCP
// object raises no Closed, and still nothing behind the refusal is passed
// on, now or later.
class RefusalThenReset : public ::testing::TestWithParam<std::tuple<int, Style>> {};

TEST_P(RefusalThenReset, PassesNothingOn) {
  const auto [cd, style] = GetParam();
  // How the reply, the bytes and the reset fall into the client's reads depends on timing, so one
  // round may not meet every order.
  for (int round = 0; round < 5; ++round) {
    auto tcp = nwTCP::New();
    tcp->UseBuffer(style == Style::Buffered);
    auto proxy = nwSOCKS4::New();
    proxy->UseTCP(tcp);
    Target(*proxy);
    ProxyLog<nwSOCKS4> log(*proxy, *tcp);
    ScriptedProxy server(*tcp);
    ASSERT_TRUE(server.Connect());
    // The request has to be out before the proxy answers. Earlier bytes would raise the error for
    // data sent too soon, and the test would pass without having seen a refusal.
    ASSERT_EQ(Receive(server.peer, kConnect.size()), kConnect);
    ASSERT_TRUE(SendAll(server.peer, B({0, cd, 0, 0, 0, 0, 0, 0}) + "0123456789"));
    Reset(server.peer);
    ASSERT_TRUE(PumpUntil([&] { return !log.events.empty(); }));
    // The wait above ends at the first event, so this gives a late Closed or Data the time to show
    // up.
    PumpFor(50ms);
    ASSERT_EQ(log.events.size(), 1u) << "after " << log.events.front();
    // Only the start is compared because the codes differ: 91 gives 12006, 93 gives 12008 and 0xA7
    // gives 12005.
    EXPECT_EQ(log.events.front().rfind("Error(", 0), 0u);
    EXPECT_EQ(log.data, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Socks4, RefusalThenReset,
                         ::testing::Combine(::testing::Values(91, 93, 0xA7),
                                            ::testing::Values(Style::Buffered, Style::Raw)),
                         [](const auto& testInfo) {
                           return "Cd" + std::to_string(std::get<0>(testInfo.param)) + "_" +
                                  StyleName(std::get<1>(testInfo.param));
                         });

// A refusal that does not close (12014: UseTCP of a TCP object held by
// another proxy) stays readable until the next success, which clears it
// and lets the same refusal be raised again.
struct SuccessPoint {
  const char* name;
  std::function<void(nwSOCKS4&)> settings;
  // The bytes the client must send before the proxy answers.
  std::string request;
  std::vector<std::string> before;  // the proxy's answers before the refusal
  std::string after;                // the answer that succeeds
  // The event that marks the success, awaited before the error is read.
  const char* success;
};

class SuccessClearsTheError : public ::testing::TestWithParam<std::tuple<SuccessPoint, Style>> {};

// Brings the connection to just before a successful reply, provokes the refusal with a second TCP
// object, lets the reply through and then provokes the same refusal again.
TEST_P(SuccessClearsTheError, AndTheSameErrorIsRaisedAgain) {
  const auto& [point, style] = GetParam();
  auto tcp = nwTCP::New();
  tcp->UseBuffer(style == Style::Buffered);
  auto proxy = nwSOCKS4::New();
  proxy->UseTCP(tcp);
  point.settings(*proxy);
  ProxyLog<nwSOCKS4> log(*proxy, *tcp);
  // This object never connects. It only has to be attached to holder, which must stay alive
  // because the mark goes when its holder does.
  auto held = nwTCP::New();
  auto holder = nwSOCKS4::New();
  holder->UseTCP(held);
  const std::string refused = Error(12014, "Passed nwTCP socket class is being used already by a SOCKS4 class");

  ScriptedProxy server(*tcp);
  ASSERT_TRUE(server.Connect());
  ASSERT_TRUE(server.Play({{point.request, point.before}}));
  // The refusal leaves the connection on tcp open, which is why the script can continue below. The
  // event is raised inside the call, so it can be checked without pumping.
  proxy->UseTCP(held);
  ASSERT_EQ(log.events.back(), refused);
  // The empty request means that nothing more is awaited from the client before the answer goes
  // out.
  ASSERT_TRUE(server.Play({{"", {point.after}}}));
  ASSERT_TRUE(PumpUntil([&] { return log.Has(point.success); }));
  // The test body has not read the error since the refusal, so the 0 comes from the success and
  // not from an earlier read.
  EXPECT_EQ(proxy->LastErrorCode(), 0);
  proxy->UseTCP(held);
  // If the repeated error were suppressed, the success event would still be the last one and this
  // would fail.
  EXPECT_EQ(log.events.back(), refused);
  EXPECT_EQ(proxy->LastErrorCode(), 12014);
}

INSTANTIATE_TEST_SUITE_P(
    Socks4, SuccessClearsTheError,
    ::testing::Combine(::testing::Values(SuccessPoint{"Connect", Target, kConnect, {}, kGranted, "Successful"},
                                         SuccessPoint{"FirstBindReply", Bind, kBind, {}, kGranted, "SuccessfulBind"},
                                         SuccessPoint{"SecondBindReply", Bind, kBind, {kGranted}, kPeer,
                                                      "HostConnected"}),
                       ::testing::Values(Style::Buffered, Style::Raw)),
    [](const auto& testInfo) {
      // The name is a plain character pointer, so it must become a std::string before anything can
      // be added to it.
      return std::string(std::get<0>(testInfo.param).name) + "_" + StyleName(std::get<1>(testInfo.param));
    });
