// nwSOCKS5 against a scripted proxy: the exact bytes of each greeting,
// credentials and request, the outcome of each reply, replies split byte by
// byte or coalesced with the target's data, and the proxy closing half way.
// Every case runs in both receive styles of the TCP object.
#include "socks/Socks5Script.h"

#include <functional>

using namespace nwtest;

namespace {

using Case = ScriptCase<nwSOCKS5>;

// Both texts have to be set for method 2 to be offered. With a user name alone the greeting is the
// plain one, as UserNameWithoutPasswordOffersNoAuthenticationOnly checks.
void Credentials(nwSOCKS5& s) {
  Target(s);
  s.UserName("user");
  s.PassWord("pass");
}
// Version 5, a count of two methods, then the methods: 0 for no authentication and 2 for user name
// and password.
const std::string kGreetingWithCredentials = B({5, 2, 0, 2});
const std::string kNoAuth = B({5, 0});
// The sub-negotiation has its own version, 1, and a length byte before each text: 4 for "user" and
// 4 for "pass".
const std::string kCredentials = B({1, 4}) + "user" + B({4}) + "pass";
// The host that connected to a BIND: 192.168.1.20:1024.
const std::string kPeer = B({5, 0, 0, 1, 192, 168, 1, 20, 4, 0});

// A refusal of the CONNECT with REP `rep`.
Case Refusal(int rep, int code, const char* text) {
  // The refusal is a complete reply of ten bytes, with address type 1 and a zero address and port.
  // The expected events hold no Successful, so for `rep` 5 the test is named Rep5 and sees error
  // 11215, then Closed.
  return {"Rep" + std::to_string(rep),
          Target,
          {{kGreeting, {kNoAuth}}, {kConnect, {B({5, rep, 0, 1, 0, 0, 0, 0, 0, 0})}}},
          {Error(code, text), "Closed"},
          "",
          true};
}

const std::string kBadReply = "SOCKS5 returned a bad reply packet";
const std::string kUnexpected = "Returned data was not expected of a SOCKS5 server";
// One text serves both a wrong version and an unknown status in the credentials answer; status 1
// alone has an error of its own, 11206.
const std::string kUserPassUnsupported =
    "SOCKS5 returned data during username/password sub-negotiation that was not supported";

std::vector<Case> Cases() {
  // Each case gives its name, the settings, the script, the expected events, the data expected
  // from the target, and a flag that is true exactly where the events end with Closed. A script
  // step pairs the bytes the object must send with the pieces of the answer; a third value of true
  // makes the proxy close after them.
  std::vector<Case> cases = {
      {"ConnectToAddress", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {kGranted}}}, {"Successful"}, "", false},
      {"ConnectToName",
       [](nwSOCKS5& s) {
         // A text that is no IPv4 address goes out as address type 3 with a length byte in front,
         // here 11 for the eleven letters. The port follows in network byte order, so 80 becomes
         // 0, 80.
         s.RemoteHost("abcdefghijk");
         s.RemotePort("80");
       },
       {{kGreeting, {kNoAuth}}, {B({5, 1, 0, 3, 11}) + "abcdefghijk" + B({0, 80}), {kGranted}}},
       {"Successful"}, "", false},
      {"PortAtTheTopOfTheRange",
       [](nwSOCKS5& s) {
         // 65535 is 255 * 256 + 255, so both port bytes are 255. PortOutOfRange covers the next
         // value, 65536, which is refused.
         s.RemoteHost("192.168.1.20");
         s.RemotePort("65535");
       },
       {{kGreeting, {kNoAuth}}, {B({5, 1, 0, 1, 192, 168, 1, 20, 255, 255}), {kGranted}}},
       {"Successful"}, "", false},
      {"EverythingByteByByte", Target,
       {{kGreeting, Split(kNoAuth)}, {kConnect, Split(kGranted)}}, {"Successful"}, "", false},
      {"ReplyWithData", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {kGranted + "hello"}}}, {"Successful", "Data"}, "hello", false},
      {"ReplySplitThenData", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {kGranted.substr(0, 3), kGranted.substr(3) + "hi", "there"}}},
       {"Successful", "Data", "Data"}, "hithere", false},
      {"NamedBindAddressWithData", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {B({5, 0, 0, 3, 4}) + "abcd" + B({0, 80}) + "data"}}},
       {"Successful", "Data"}, "data", false},
      {"NamedBindAddressSplitAtItsLength", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {B({5, 0, 0, 3}), B({4}) + "ab", "cd" + B({0}), B({80})}}},
       {"Successful"}, "", false},
      {"Credentials", Credentials,
       {{kGreetingWithCredentials, {B({5, 2})}}, {kCredentials, {B({1, 0})}}, {kConnect, {kGranted}}},
       {"Successful"}, "", false},
      {"CredentialsByteByByte", Credentials,
       {{kGreetingWithCredentials, Split(B({5, 2}))}, {kCredentials, Split(B({1, 0}))}, {kConnect, {kGranted}}},
       {"Successful"}, "", false},
      {"UserNameWithoutPasswordOffersNoAuthenticationOnly",
       [](nwSOCKS5& s) {
         // Method 2 is offered only when a password is set as well, so the greeting stays the
         // plain one.
         Target(s);
         s.UserName("user");
       },
       {{kGreeting, {kNoAuth}}, {kConnect, {kGranted}}}, {"Successful"}, "", false},
      {"CredentialsAskedForButNotOffered", Target,
       {{kGreeting, {B({5, 2})}}, {B({1, 0, 0}), {B({1, 0})}}, {kConnect, {kGranted}}},
       {"Successful"}, "", false},
      {"Bind", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted, kPeer + "from peer"}}},
       {"SuccessfulBind", "HostConnected", "Data"}, "from peer", false},
      {"BindBothRepliesAndDataInOneRead", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted + kPeer + "x"}}},
       {"SuccessfulBind", "HostConnected", "Data"}, "x", false},
      {"BindSecondReplyByteByByte", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, Split(kGranted + kPeer)}},
       {"SuccessfulBind", "HostConnected"}, "", false},
      {"BindSecondReplyNamed", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted, B({5, 0, 0, 3, 1}) + "h" + B({1, 2})}}},
       {"SuccessfulBind", "HostConnected"}, "", false},

      // The method selection.
      {"NoAcceptableMethod", Target, {{kGreeting, {B({5, 255})}}},
       {Error(11205, "SOCKS5 sub-negotiation returned no supported methods"), "Closed"}, "", true},
      {"UnknownMethod", Target, {{kGreeting, {B({5, 3})}}}, {Error(11204, kUnexpected), "Closed"}, "", true},
      {"SelectionWrongVersion", Target, {{kGreeting, {B({4, 0})}}},
       {Error(11204, kUnexpected), "Closed"}, "", true},
      {"SelectionFollowedByMore", Target, {{kGreeting, {B({5, 0, 0})}}},
       {Error(11204, kUnexpected), "Closed"}, "", true},
      {"SelectionSplitThenMore", Target, {{kGreeting, {B({5}), B({0, 1})}}},
       {Error(11204, kUnexpected), "Closed"}, "", true},

      // The credentials status.
      {"CredentialsDenied", Credentials,
       {{kGreetingWithCredentials, {B({5, 2})}}, {kCredentials, {B({1, 1})}}},
       {Error(11206, "SOCKS5 denied username or password"), "Closed"}, "", true},
      {"CredentialsOtherStatus", Credentials,
       {{kGreetingWithCredentials, {B({5, 2})}}, {kCredentials, {B({1, 7})}}},
       {Error(11207, kUserPassUnsupported), "Closed"}, "", true},
      {"CredentialsWrongVersion", Credentials,
       {{kGreetingWithCredentials, {B({5, 2})}}, {kCredentials, {B({2, 0})}}},
       {Error(11207, kUserPassUnsupported), "Closed"}, "", true},
      {"CredentialsStatusFollowedByMore", Credentials,
       {{kGreetingWithCredentials, {B({5, 2})}}, {kCredentials, {B({1, 0, 5})}}},
       {Error(11207, kUserPassUnsupported), "Closed"}, "", true},
      {"UserNameTooLong",
       [](nwSOCKS5& s) {
         // The length field is a single byte, so 255 is the longest text that fits and 256 must be
         // refused. The limit is checked only when the credentials are due: the greeting still
         // offers method 2, and the error comes after the proxy selects it, with no credentials
         // sent.
         Target(s);
         s.UserName(std::string(256, 'u'));
         s.PassWord("pass");
       },
       {{kGreetingWithCredentials, {B({5, 2})}}},
       {Error(11221, "User name or password is longer than 255 characters"), "Closed"}, "", true},
      {"PasswordTooLong",
       [](nwSOCKS5& s) {
         Target(s);
         s.UserName("user");
         s.PassWord(std::string(256, 'p'));
       },
       {{kGreetingWithCredentials, {B({5, 2})}}},
       {Error(11221, "User name or password is longer than 255 characters"), "Closed"}, "", true},
      {"LongestUserNameAndPassword",
       [](nwSOCKS5& s) {
         // Both lengths are at their limit, so the packet is 1 + 1 + 255 + 1 + 255 = 513 bytes and
         // has to arrive whole.
         Target(s);
         s.UserName(std::string(255, 'u'));
         s.PassWord(std::string(255, 'p'));
       },
       {{kGreetingWithCredentials, {B({5, 2})}},
        {B({1, 255}) + std::string(255, 'u') + B({255}) + std::string(255, 'p'), {B({1, 0})}},
        {kConnect, {kGranted}}},
       {"Successful"}, "", false},

      // The request.
      {"TargetNameTooLong",
       [](nwSOCKS5& s) {
         // A name has a one-byte length too. The error comes after the method selection, when the
         // request is built, so the script has no second step.
         s.RemoteHost(std::string(256, 'h'));
         s.RemotePort("80");
       },
       {{kGreeting, {kNoAuth}}},
       {Error(11222, "Target host name is longer than 255 characters"), "Closed"}, "", true},
      {"PortOutOfRange",
       [](nwSOCKS5& s) {
         // Target sets a port of its own, so the one under test has to be set after it.
         Target(s);
         s.RemotePort("65536");
       },
       {{kGreeting, {kNoAuth}}},
       {Error(11223, "Target port is not a number from 0 to 65535"), "Closed"}, "", true},
      {"PortNotANumber",
       [](nwSOCKS5& s) {
         Target(s);
         s.RemotePort("http");
       },
       {{kGreeting, {kNoAuth}}},
       {Error(11223, "Target port is not a number from 0 to 65535"), "Closed"}, "", true},

      {"TargetNameWithAZero",
       [](nwSOCKS5& s) {
         // The explicit length of 13 keeps the zero byte and what follows it; without it the
         // string would end after "name". Such a name is refused with the same error as one that
         // is too long.
         s.RemoteHost(std::string("name\0.example", 13));
         s.RemotePort("80");
       },
       {{kGreeting, {kNoAuth}}},
       {Error(11222, "Target host name is longer than 255 characters"), "Closed"}, "", true},
      {"PortWithBlanksAround",
       [](nwSOCKS5& s) {
         // Blanks and tabs around the digits are ignored, so the request carries port 80 as 0, 80.
         // A port of blanks alone is refused, as PortAsBlank checks.
         Target(s);
         s.RemotePort(" 80\t");
       },
       {{kGreeting, {kNoAuth}}, {B({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}), {kGranted}}}, {"Successful"}, "", false},

      // Malformed replies to the request.
      {"ReplyWrongVersionGranted", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {B({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})}}},
       {Error(11210, kBadReply), "Closed"}, "", true},
      {"ReplyWrongVersionRefused", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {B({4, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}},
       {Error(11210, kBadReply), "Closed"}, "", true},
      {"ReplyIPv6", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {B({5, 0, 0, 4}) + std::string(16, '\1') + B({0, 80})}}},
       {Error(11210, kBadReply), "Closed"}, "", true},
      {"ReplyIPv6FollowedByData", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {B({5, 0, 0, 4}) + std::string(16, '\1') + B({0, 80}) + "leak"}}},
       {Error(11210, kBadReply), "Closed"}, "", true},
      // The AddressFamily addition: IPv6 targets as address type 4, and
      // replies of type 4 read, once the caller asks for IPv6.
      {"IPv6TargetAsAddressType4",
       [](nwSOCKS5& s) {
         // The brackets are dropped and the address becomes 16 bytes: 20 01 0d b8, eleven zeros
         // and 05. The same text without this setting goes out as a name, as the next case shows.
         s.AddressFamily(nwAFInet6);
         s.RemoteHost("[2001:db8::5]");
         s.RemotePort("80");
       },
       {{kGreeting, {kNoAuth}},
        {B({5, 1, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 80}),
         {B({5, 0, 0, 4}) + std::string(16, '\1') + B({0, 80})}}},
       {"Successful"}, "", false},
      {"IPv6TargetWithoutTheAdditionIsAName",
       [](nwSOCKS5& s) {
         // With the address family left alone the colons get no special treatment: the text is
         // sent as a name of eleven characters, and resolving it is up to the proxy.
         s.RemoteHost("2001:db8::5");
         s.RemotePort("80");
       },
       {{kGreeting, {kNoAuth}}, {B({5, 1, 0, 3, 11}) + "2001:db8::5" + B({0, 80}), {kGranted}}}, {"Successful"}, "",
       false},
      {"ReplyIPv6Read",
       [](nwSOCKS5& s) {
         // The setting also governs replies. The target here is still an IPv4 address, yet the
         // type 4 reply is read in full, 4 + 16 + 2 bytes, and "hello" behind it is passed on as
         // data. ReplyIPv6FollowedByData gets error 11210 for the same kind of reply without the
         // setting.
         Target(s);
         s.AddressFamily(nwAFUnspec);
       },
       {{kGreeting, {kNoAuth}}, {kConnect, {B({5, 0, 0, 4}) + std::string(16, '\1') + B({0, 80}) + "hello"}}},
       {"Successful", "Data"}, "hello", false},
      {"BindSecondReplyIPv6Read",
       [](nwSOCKS5& s) {
         // The two BIND replies are parsed one after the other, so the second must honour the
         // setting as well.
         Bind(s);
         s.AddressFamily(nwAFInet6);
       },
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted, B({5, 0, 0, 4}) + std::string(16, '\1') + B({0, 80})}}},
       {"SuccessfulBind", "HostConnected"}, "", false},
      {"ReplyUnknownAddressType", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {B({5, 0, 0, 9})}}}, {Error(11210, kBadReply), "Closed"}, "", true},
      {"BindSecondReplyRefused", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted, B({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})}}},
       {"SuccessfulBind", Error(11212, "Connection not allowed by ruleset"), "Closed"}, "", true},
      {"BindSecondReplyWrongVersion", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted, B({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})}}},
       {"SuccessfulBind", Error(11210, kBadReply), "Closed"}, "", true},
      {"BindSecondReplyUnknownAddressType", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted, B({5, 0, 0, 7})}}},
       {"SuccessfulBind", Error(11210, kBadReply), "Closed"}, "", true},

      // The proxy closes half way: only the TCP object's Closed.
      {"CloseBeforeSelection", Target, {{kGreeting, {}, true}}, {"Closed"}, "", true},
      {"CloseInsideSelection", Target, {{kGreeting, {B({5})}, true}}, {"Closed"}, "", true},
      {"CloseBeforeCredentialsStatus", Credentials,
       {{kGreetingWithCredentials, {B({5, 2})}}, {kCredentials, {B({1})}, true}}, {"Closed"}, "", true},
      {"CloseInsideReply", Target,
       {{kGreeting, {kNoAuth}}, {kConnect, {kGranted.substr(0, 9)}, true}}, {"Closed"}, "", true},
      {"CloseBeforeSecondBindReply", Bind,
       {{kGreeting, {kNoAuth}}, {kBind, {kGranted, kPeer.substr(0, 5)}, true}},
       {"SuccessfulBind", "Closed"}, "", true},
  };
  // Both BIND replies and data, cut in two at every point.
  // A cut inside the data passes it on in two pieces.
  const std::string both = kGranted + kPeer + "data";
  // The length of both replies together marks where the target's data starts in `both`.
  const std::size_t replies = kGranted.size() + kPeer.size();
  // Starting at 1 and stopping before the full size keeps both pieces non-empty.
  for (std::size_t at = 1; at < both.size(); ++at) {
    // A cut at exactly `replies` leaves all four data bytes in the second piece, so one Data event
    // is expected. Only the cuts one, two and three bytes further on fall inside "data"; they give
    // two events, whose bytes still add up to "data".
    cases.push_back({"BindCutAt" + std::to_string(at), Bind,
                     {{kGreeting, {kNoAuth}}, {kBind, {both.substr(0, at), both.substr(at)}}},
                     at <= replies ? Seq{"SuccessfulBind", "HostConnected", "Data"}
                                   : Seq{"SuccessfulBind", "HostConnected", "Data", "Data"},
                     "data", false});
  }
  // Port texts that read as numbers elsewhere are no decimal port here.
  const std::pair<const char*, const char*> ports[] = {
      {"Exponent", "8e1"},      {"Sign", "+80"},          {"FractionDown", "80.5"}, {"FractionUp", "81.5"},
      {"NegativeZero", "-0"},   {"Hexadecimal", "0x50"},  {"Blank", " "},           {"Empty", ""},
  };
  // Only plain decimal digits count. "8e1" and "0x50" would both be 80 to a more lenient parser,
  // and "-0" would be 0, so each of them must end in error 11223 instead of a request.
  for (const auto& [name, port] : ports) {
    // `port` is captured by value because the settings run long after this function and its array
    // are gone. The copied pointer stays valid, since it points to a string literal.
    cases.push_back({std::string("PortAs") + name,
                     [port](nwSOCKS5& s) {
                       Target(s);
                       s.RemotePort(port);
                     },
                     {{kGreeting, {kNoAuth}}},
                     {Error(11223, "Target port is not a number from 0 to 65535"), "Closed"}, "", true});
  }
  // A proxy that falls silent at each step of the hand-shake.
  const auto silent = [](std::function<void(nwSOCKS5&)> settings) {
    // The inner lambda keeps its own copy of `settings`, as it is called after `silent` has
    // returned.
    return [settings](nwSOCKS5& s) {
      settings(s);
      s.HandshakeTimeOut(1);
    };
  };
  // The same error is expected wherever the proxy falls silent, even after the credentials or
  // inside the reply to the request, so its text does not tell which step was reached.
  const Seq timedOut = {Error(11208, "SOCKS5 closed connection before any negotiation could take place"),
                        "Closed"};
  cases.push_back({"SilentBeforeSelection", silent(Target), {{kGreeting, {}}}, timedOut, "", true});
  // A partial answer must not count as progress that ends the wait: one byte of the two-byte
  // selection still leads to the time-out.
  cases.push_back({"SilentInsideSelection", silent(Target), {{kGreeting, {B({5})}}}, timedOut, "", true});
  cases.push_back({"SilentAfterCredentials", silent(Credentials),
                   {{kGreetingWithCredentials, {B({5, 2})}}, {kCredentials, {}}}, timedOut, "", true});
  cases.push_back({"SilentInsideReply", silent(Target), {{kGreeting, {kNoAuth}}, {kConnect, {kGranted.substr(0, 4)}}},
                   timedOut, "", true});
  // Codes 1 to 8 each have an error of their own, 11210 plus the code, so 8 gives 11218.
  cases.push_back(Refusal(1, 11211, "General SOCKS server failure"));
  cases.push_back(Refusal(2, 11212, "Connection not allowed by ruleset"));
  cases.push_back(Refusal(3, 11213, "Network unreachable"));
  cases.push_back(Refusal(4, 11214, "Host unreachable"));
  cases.push_back(Refusal(5, 11215, "Connection refused"));
  cases.push_back(Refusal(6, 11216, "TTL expired"));
  cases.push_back(Refusal(7, 11217, "Command not supported"));
  cases.push_back(Refusal(8, 11218, "Address type not supported"));
  // 9 is the first code without a meaning of its own, and 200 stands for the rest of the range.
  // Both share error 11219.
  cases.push_back(Refusal(9, 11219, "Unassigned Error"));
  cases.push_back(Refusal(200, 11219, "Unassigned Error"));
  Case refusedWithData = Refusal(5, 11215, "Connection refused");
  // The copy needs a new name, because Rep5 is already in the list and GoogleTest requires unique
  // test names.
  refusedWithData.name = "RefusalFollowedByData";
  // The last answer of the last step is the refusal itself, so "leak" arrives in the same piece.
  // The expected data stays empty: bytes behind a refusal must not reach the caller.
  refusedWithData.script.back().answers.back() += "leak";
  cases.push_back(refusedWithData);
  return cases;
}

class Scripted : public ::testing::TestWithParam<std::tuple<Case, Style>> {};

TEST_P(Scripted, Negotiation) { RunScriptCase(std::get<0>(GetParam()), std::get<1>(GetParam())); }

// Combine pairs every case with both styles, so a case added to the list is run twice without
// further work.
INSTANTIATE_TEST_SUITE_P(Socks5, Scripted,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Style::Buffered, Style::Raw)),
                         [](const auto& testInfo) {
                           // Case name and style together keep the names unique. GoogleTest
                           // accepts only letters, digits and underscores here, which limits what
                           // a case may be called.
                           return std::get<0>(testInfo.param).name + "_" +
                                  StyleName(std::get<1>(testInfo.param));
                         });

}  // namespace

// The bound address of a reply of type 4 is IPv6 text, once asked for.
TEST(Socks5AddressFamily, AnIPv6ReplyFillsTheReportedAddresses) {
  auto tcp = nwTCP::New();
  auto proxy = nwSOCKS5::New();
  proxy->UseTCP(tcp);
  // BIND is used because it has two replies, so a single run can check both the used and the
  // remote address.
  Bind(*proxy);
  // The family has to allow IPv6 before the replies arrive; otherwise the first one would end in
  // error 11210. nwAFUnspec is enough, as nwAFInet6 is not required for reading type 4.
  proxy->AddressFamily(nwAFUnspec);
  ProxyLog<nwSOCKS5> log(*proxy, *tcp);
  ScriptedProxy server(*tcp);
  ASSERT_TRUE(server.Connect());
  // The count and character form of the constructor is needed, since a literal starting with a
  // zero byte would give an empty string.
  const std::string loopback6 = std::string(15, '\0') + '\1';
  // The first reply holds 20 01 0d b8, eleven zeros and 05, which is 2001:db8::5, then port 156 *
  // 256 + 64 = 40000. The second holds ::1 and port 0 * 256 + 80 = 80.
  ASSERT_TRUE(server.Play({{kGreeting, {kNoAuth}},
                           {kBind, {B({5, 0, 0, 4, 0x20, 1, 0x0d, 0xb8}) + std::string(11, '\0') + B({5, 156, 64}),
                                    B({5, 0, 0, 4}) + loopback6 + B({0, 80})}}}));
  // Waiting for two events of whatever kind lets the comparison below show what came instead if
  // the negotiation fails.
  ASSERT_TRUE(PumpUntil([&] { return log.events.size() >= 2; }));
  EXPECT_EQ(log.events, (Seq{"SuccessfulBind", "HostConnected"}));
  EXPECT_EQ(proxy->SOCKSUsedAddress(), "2001:db8::5");
  EXPECT_EQ(proxy->SOCKSUsedPort(), "40000");
  EXPECT_EQ(proxy->SOCKSRemoteHost(), "::1");
  EXPECT_EQ(proxy->SOCKSRemotePort(), "80");
  // A value that is no known family is ignored, and the earlier setting stays in force.
  proxy->AddressFamily(99);
  EXPECT_EQ(proxy->AddressFamily(), nwAFUnspec);
}
