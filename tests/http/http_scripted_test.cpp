// nwHTTPProxy against a scripted proxy: the exact request with and without
// credentials, each kind of answer (split byte by byte or coalesced with
// the target's data), the malformed and oversized ones, the proxy closing
// half way, and the targets and credentials refused before anything is
// sent. Every case runs in both receive styles of the TCP object.
#include "http/HttpScript.h"
#include "norvane5/nwSOCKS5.h"

#include <functional>

using namespace nwtest;

namespace {

using Case = ScriptCase<nwHTTPProxy>;

// Leaves Preemptive unset, so the first request still goes out without credentials. Scripts that
// use it expect kRequest first, and kAuthRequest once a 407 that accepts Basic has come back.
void Credentials(nwHTTPProxy& p) {
  Target(p);
  p.UserName("user");
  p.PassWord("pass");
}
// With the switch set, the pair goes into the first request, so the script starts at kAuthRequest
// and needs no 407 round.
void Preemptive(nwHTTPProxy& p) {
  Credentials(p);
  p.Preemptive(true);
}

// user:pass in Basic.
const std::string kAuthRequest =
    "CONNECT 10.1.2.3:1080 HTTP/1.1\r\nHost: 10.1.2.3:1080\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
// The five body bytes matter: the client has to read past "abcde" before the next answer on the
// same connection, or it would take them for the start of the next status line.
const std::string kAskBasic =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"nw\"\r\n"
    "Content-Length: 5\r\n\r\nabcde";

// An answer with that status line that ends with close.
Case Refusal(const std::string& name, const std::string& statusLine, int code, const std::string& text) {
  // Content-Length 0 makes the answer complete at its empty line. The expected end is the error,
  // then "Closed", and no target data.
  return {name, Target, {{kRequest, {statusLine + "\r\nContent-Length: 0\r\n\r\n"}}}, {Error(code, text), "Closed"}, "",
          true};
}

// Settings whose request is never sent: the client closes at once.
Case NothingSent(const std::string& name, std::function<void(nwHTTPProxy&)> settings, int code,
                 const std::string& text) {
  // The script has no steps, so the error and "Closed" are the whole expected outcome. The code
  // tells which check refused the settings.
  return {name, std::move(settings), {}, {Error(code, text), "Closed"}, "", true};
}

// An answer whose header block is `size` bytes long with its empty line.
std::string AnswerOfSize(std::size_t size) {
  // The head is 25 bytes: 15 for the status line, 2 for its line end and 8 for "X-Fill: ".
  const std::string head = "HTTP/1.1 200 OK\r\nX-Fill: ";
  // The 4 taken off are the two line ends that close the block. For 16384 bytes the filler is
  // 16384 - 25 - 4 = 16355 letters. A size below 29 would wrap round, because the subtraction is
  // unsigned.
  return head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
}

// Shared by the rows that expect 14005. The events are compared as whole strings, so a change of
// the object's wording has to be made here too.
const std::string kMalformed = "HTTP proxy answered with something other than an HTTP status line and headers";
// One text covers three faults, so the code 14015 does not tell which of the two values was
// refused, or why.
const std::string kBadCredentials =
    "User name or password contains CR, LF or a zero character, or the user name a colon";
const std::string kBadHost = "Target host is empty or contains a blank or control character";

// Two rows depend on small details. DigestOnly carries the word Basic inside its nonce, so a
// client that merely searched the header for that word would wrongly send the password.
// ZeroInHeaders passes the length 27 because a string built from the literal alone would stop at
// the zero and lose the rest of the answer.
std::vector<Case> Cases() {
  // A row holds the name, the settings, the script (a request expected, the pieces sent back, and
  // optionally a close by the proxy), the events, the target's data and a flag that is true in the
  // rows ending with "Closed". The pieces decide the number of Data events: "hello" behind the
  // headers in one piece gives one, while "hi" split into bytes gives two.
  std::vector<Case> cases = {
      {"Established", Target, {{kRequest, {kEstablished}}}, {"Successful"}, "", false},
      {"EstablishedWithData", Target, {{kRequest, {kEstablished + "hello"}}}, {"Successful", "Data"}, "hello", false},
      {"EverythingByteByByte", Target, {{kRequest, Split(kEstablished + "hi")}},
       {"Successful", "Data", "Data"}, "hi", false},
      {"HeadersAndLineFeedsOnly", Target, {{kRequest, {"HTTP/1.0 200 OK\nProxy-agent: x\n  folded\n\nabc"}}},
       {"Successful", "Data"}, "abc", false},
      {"StatusWithoutReason", Target, {{kRequest, {"HTTP/1.1 200\r\n\r\n"}}}, {"Successful"}, "", false},
      {"HeadersOfExactly16KB", Target, {{kRequest, {AnswerOfSize(16 * 1024) + "x"}}}, {"Successful", "Data"}, "x",
       false},
      {"NameTarget",
       [](nwHTTPProxy& p) {
         // The name itself, not an address, has to appear in both the request line and the Host
         // header.
         p.RemoteHost("target.nw.test");
         p.RemotePort("443");
       },
       {{"CONNECT target.nw.test:443 HTTP/1.1\r\nHost: target.nw.test:443\r\n\r\n", {kEstablished}}},
       {"Successful"}, "", false},
      {"IPv6TargetInBrackets",
       [](nwHTTPProxy& p) {
         // The host is set without brackets and the object adds them. Without them the port would
         // run into the address, as in "::1:22".
         p.RemoteHost("::1");
         p.RemotePort("22");
       },
       {{"CONNECT [::1]:22 HTTP/1.1\r\nHost: [::1]:22\r\n\r\n", {kEstablished}}}, {"Successful"}, "", false},
      // Credentials only when asked, then on the same connection.
      {"CredentialsAfter407", Credentials, {{kRequest, {kAskBasic}}, {kAuthRequest, {kEstablished + "data"}}},
       {"Successful", "Data"}, "data", false},
      {"CredentialsAfter407ByteByByte", Credentials, {{kRequest, Split(kAskBasic)}, {kAuthRequest, {kEstablished}}},
       {"Successful"}, "", false},
      {"CredentialsAfter407WithoutBody", Credentials,
       {{kRequest, {"HTTP/1.1 407 Auth\r\nContent-Length: 0\r\n\r\n"}}, {kAuthRequest, {kEstablished}}},
       {"Successful"}, "", false},
      {"PreemptiveCredentials", Preemptive, {{kAuthRequest, {kEstablished}}}, {"Successful"}, "", false},
      {"EmptyPassword",
       [](nwHTTPProxy& p) {
         // Preemptive sets "pass" first, and the empty value then replaces it. The colon is still
         // sent: dXNlcjo= is Basic's form of "user:".
         Preemptive(p);
         p.PassWord("");
       },
       {{"CONNECT 10.1.2.3:1080 HTTP/1.1\r\nHost: 10.1.2.3:1080\r\nProxy-Authorization: Basic dXNlcjo=\r\n\r\n",
         {kEstablished}}},
       {"Successful"}, "", false},
      {"PreemptiveWithoutUserNameSendsNone",
       [](nwHTTPProxy& p) {
         // No user name is set, so the switch has nothing to send and the request must equal the
         // plain one, without an empty Proxy-Authorization header.
         Target(p);
         p.Preemptive(true);
       },
       {{kRequest, {kEstablished}}}, {"Successful"}, "", false},
      // Refusals keep the status and reason in the text.
      Refusal("Forbidden", "HTTP/1.1 403 Forbidden", 14009, "HTTP proxy refused the tunnel (403 Forbidden)"),
      Refusal("BadGateway", "HTTP/1.1 502 Bad Gateway", 14010,
              "HTTP proxy could not open the tunnel to the target (502 Bad Gateway)"),
      Refusal("Redirect", "HTTP/1.1 301 Moved", 14011, "HTTP proxy answered with a status that opens no tunnel (301 Moved)"),
      Refusal("AuthenticationWithoutCredentials", "HTTP/1.1 407 Proxy Authentication Required", 14007,
              "HTTP proxy wants a user name and password (407 Proxy Authentication Required)"),
      {"CredentialsDenied", Credentials, {{kRequest, {kAskBasic}}, {kAuthRequest, {kAskBasic}}},
       {Error(14008, "HTTP proxy denied the user name or password (407 Proxy Authentication Required)"), "Closed"}, "",
       true},
      {"DigestOnly", Credentials,
       {{kRequest, {"HTTP/1.1 407 No\r\nProxy-Authenticate: Digest realm=\"x\", nonce=\"Basic\"\r\n\r\n"}}},
       {Error(14017, "HTTP proxy wants an authentication scheme other than Basic (407 No)"), "Closed"}, "", true},
      // Malformed answers fail at once, without waiting for more.
      {"NotHttp", Target, {{kRequest, {"SSH-2.0-x"}}}, {Error(14005, kMalformed), "Closed"}, "", true},
      {"SocksReply", Target, {{kRequest, {B({5, 0})}}}, {Error(14005, kMalformed), "Closed"}, "", true},
      {"FourDigitStatus", Target, {{kRequest, {"HTTP/1.1 2000 OK\r\n\r\n"}}}, {Error(14005, kMalformed), "Closed"}, "",
       true},
      {"HeaderWithoutColon", Target, {{kRequest, {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n"}}},
       {Error(14005, kMalformed), "Closed"}, "", true},
      {"ZeroInHeaders", Target, {{kRequest, {std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27)}}},
       {Error(14005, kMalformed), "Closed"}, "", true},
      {"HeadersLongerThan16KB", Target, {{kRequest, {AnswerOfSize(16 * 1024 + 1)}}},
       {Error(14006, "HTTP proxy's answer headers are longer than 16 KB"), "Closed"}, "", true},
      {"ClosedMidHeader", Target, {{kRequest, {"HTTP/1.1 200 Conn"}, true}},
       {Error(14004, "HTTP proxy closed the connection before its answer was complete"), "Closed"}, "", true},
      {"ClosedWithoutAnswer", Target, {{kRequest, {}, true}},
       {Error(14004, "HTTP proxy closed the connection before its answer was complete"), "Closed"}, "", true},
      {"SilentProxy",
       [](nwHTTPProxy& p) {
         // The proxy takes the request, then neither answers nor closes, so the time-out is what
         // ends the case. ClosedWithoutAnswer differs just in the close and ends with 14004
         // instead.
         Target(p);
         p.HandshakeTimeOut(1);
       },
       {{kRequest, {}}}, {Error(14012, "HTTP proxy did not finish the hand-shake in time"), "Closed"}, "", true},
      // Nothing that could change the request goes out.
      NothingSent("HostWithLineBreak",
                  [](nwHTTPProxy& p) {
                    // Target supplies a valid port, so the host is the one thing wrong. Copied
                    // unchecked, its line break would end the request line early and turn
                    // X-Injected into a header of its own.
                    Target(p);
                    p.RemoteHost("a.nw.test:80 HTTP/1.1\r\nX-Injected: 1\r\n");
                  },
                  14013, kBadHost),
      NothingSent("HostWithBlank",
                  [](nwHTTPProxy& p) {
                    // A blank would add a fourth field to the request line: "CONNECT a b:1080
                    // HTTP/1.1".
                    Target(p);
                    p.RemoteHost("a b");
                  },
                  14013, kBadHost),
      NothingSent("EmptyHost", [](nwHTTPProxy& p) { p.RemotePort("80"); }, 14013, kBadHost),
      NothingSent("PortName",
                  [](nwHTTPProxy& p) {
                    // The port is passed as text but must be a number; a service name is not
                    // translated. The host is valid here, which is why the code is 14014 and not
                    // 14013.
                    Target(p);
                    p.RemotePort("http");
                  },
                  14014, "Target port is not a number from 0 to 65535"),
      NothingSent("UserNameWithLineBreak",
                  [](nwHTTPProxy& p) {
                    // Preemptive is off, so these credentials would not be due until a 407. They
                    // are checked before the first request all the same, and the proxy never sees
                    // a connection attempt that is bound to fail later.
                    Credentials(p);
                    p.UserName("user\r\nX-Injected: 1");
                  },
                  14015, kBadCredentials),
      NothingSent("PasswordWithZero",
                  [](nwHTTPProxy& p) {
                    // The length 5 keeps the zero and the "ss" behind it; without it the password
                    // would be a harmless "pa".
                    Preemptive(p);
                    p.PassWord(std::string("pa\0ss", 5));
                  },
                  14015, kBadCredentials),
      NothingSent("UserNameWithColon",
                  [](nwHTTPProxy& p) {
                    // Basic joins name and password with a colon and the reader splits at the
                    // first one, so "us:er" with "pass" would arrive as user "us" and password
                    // "er:pass".
                    Credentials(p);
                    p.UserName("us:er");
                  },
                  14015, kBadCredentials),
  };
  return cases;
}

// The parameter pairs one script with one receive style, so a failure in a single style shows up
// as a test of its own.
class Scripted : public ::testing::TestWithParam<std::tuple<Case, Style>> {};

TEST_P(Scripted, Negotiation) { RunScriptCase(std::get<0>(GetParam()), std::get<1>(GetParam())); }

// Cases() runs while the tests are being registered, before any test body, so it must not rely on
// a fixture.
INSTANTIATE_TEST_SUITE_P(HttpProxy, Scripted,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Values(Style::Buffered, Style::Raw)),
                         [](const auto& testInfo) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores, so a new row's name must keep to that and differ from
                           // the others.
                           return std::get<0>(testInfo.param).name + "_" + StyleName(std::get<1>(testInfo.param));
                         });

// The proxy's status and reason stay readable after the error's reset.
TEST(HttpProxyObject, StatusAndReasonKeptAfterTheError) {
  // The log and the server are declared after the two objects they refer to, so they are destroyed
  // first.
  auto tcp = nwTCP::New();
  auto proxy = nwHTTPProxy::New();
  proxy->UseTCP(tcp);
  Target(*proxy);
  ProxyLog<nwHTTPProxy> log(*proxy, *tcp);
  ScriptedProxy server(*tcp);
  ASSERT_TRUE(server.Connect());
  // Connected but not yet answered: 0 stands for no status so far.
  EXPECT_EQ(proxy->ProxyStatus(), 0);
  ASSERT_TRUE(server.Play({{kRequest, {"HTTP/1.1 403 Forbidden here\r\n\r\n"}}}));
  // Waits for "Closed", not for the error, so the checks below see the object after its reset.
  ASSERT_TRUE(PumpUntil([&] { return log.Has("Closed"); }));
  // The reason is everything behind the code, blank included. LastErrorCode is already back to 0,
  // so these two are what is left to tell why the tunnel failed.
  EXPECT_EQ(proxy->ProxyStatus(), 403);
  EXPECT_EQ(proxy->ProxyReason(), "Forbidden here");
  EXPECT_EQ(proxy->LastErrorCode(), 0);
}

// One proxy object per TCP object, whichever kind holds it, and the
// refusal names the holder.
TEST(HttpProxyObject, InUseMarkSharedWithTheSocksObjects) {
  auto tcp = nwTCP::New();
  auto http = nwHTTPProxy::New();
  auto socks = nwSOCKS5::New();
  // Both logs are connected before any UseTCP, because a refusal is raised inside that call;
  // nothing is pumped before the events are compared.
  ProxyLog<nwHTTPProxy> httpLog(*http, *tcp);
  ProxyLog<nwSOCKS5> socksLog(*socks, *tcp);

  socks->UseTCP(tcp);
  http->UseTCP(tcp);
  EXPECT_EQ(httpLog.events,
            (Seq{Error(14016, "Passed nwTCP socket class is being used already by a SOCKS5 class")}));
  // Releasing takes the mark off the TCP object, which lets the other kind claim it in the next
  // step.
  socks->ReleaseTCP();

  http->UseTCP(tcp);
  socks->UseTCP(tcp);
  EXPECT_EQ(socksLog.events,
            (Seq{Error(11220, "Passed nwTCP socket class is being used already by an HTTP proxy class")}));
  http->ReleaseTCP();
  // Drops the 11220 from before, so an empty log at the end means that this last UseTCP was
  // accepted.
  socksLog.Clear();
  socks->UseTCP(tcp);
  EXPECT_TRUE(socksLog.events.empty());
}

}  // namespace
