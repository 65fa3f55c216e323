// The reader of a proxy's answer fed straight, with no socket: where it
// stops (never past the header block, whatever the pieces), what it reads,
// and where it gives up; the Basic credentials; proxy URLs.
#include "http/Answer.h"
#include "http/Basic.h"
#include "norvane5/ProxyUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nw::http::Answer;
using Outcome = nw::http::Answer::Outcome;

nw::ByteArray Bytes(const std::string& text) { return nw::ByteArray(text.begin(), text.end()); }

// Feeds the bytes as the proxy objects do, as much as Missing() allows at a
// time; gives back how many were taken.
std::size_t Feed(Answer& answer, const std::string& bytes) {
  std::size_t taken = 0;
  while (!answer.Complete() && taken < bytes.size()) {
    const std::size_t n = std::min(answer.Missing(), bytes.size() - taken);
    EXPECT_GT(n, 0u);
    answer.Append(Bytes(bytes.substr(taken, n)));
    taken += n;
  }
  return taken;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  Outcome outcome;
  // Bytes of the input taken: up to the end of a complete block exactly;
  // a failure is found within the last take.
  std::size_t taken;
  int status;
  std::string reason;
};

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, StopsAtTheEndOfTheBlock) {
  const ReadCase& c = GetParam();
  Answer answer;
  EXPECT_EQ(Feed(answer, c.bytes), c.taken);
  EXPECT_EQ(answer.outcome(), c.outcome);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.reason, c.reason);
}

const std::string kBig(nw::http::kMaxHeaderBlock, 'a');

INSTANTIATE_TEST_SUITE_P(
    Answers, Reading,
    ::testing::Values(
        ReadCase{"Crlf", "HTTP/1.1 200 OK\r\nA: b\r\n\r\ntunnel", Outcome::Complete, 25, 200, "OK"},
        ReadCase{"LfOnly", "HTTP/1.0 200 OK\nA: b\n\n\n\n", Outcome::Complete, 22, 200, "OK"},
        ReadCase{"MixedEndings", "HTTP/1.1 204 No\r\nA: b\n\r\n\r\n", Outcome::Complete, 24, 204, "No"},
        ReadCase{"ReasonWithBlanks", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\nx", Outcome::Complete, 46,
                 407, "Proxy Authentication Required"},
        ReadCase{"NotYetComplete", "HTTP/1.1 200 OK\r\nA: b\r\n", Outcome::Reading, 23, 200, "OK"},
        ReadCase{"WrongFirstByte", "xTTP/1.1 200 OK\r\n\r\n", Outcome::Malformed, 2, 0, ""},
        ReadCase{"Http2", "HTTP/2 200\r\n\r\n", Outcome::Malformed, 6, 0, ""},
        ReadCase{"NoStatus", "HTTP/1.1 OK\r\n\r\n", Outcome::Malformed, 14, 0, ""},
        ReadCase{"StatusGluedToReason", "HTTP/1.1 200OK\r\n\r\n", Outcome::Malformed, 16, 0, ""},
        ReadCase{"EmptyHeaderName", "HTTP/1.1 200 OK\r\n: b\r\n\r\n", Outcome::Malformed, 22, 200, "OK"},
        ReadCase{"BlankInHeaderName", "HTTP/1.1 200 OK\r\nA b: c\r\n\r\n", Outcome::Malformed, 26, 200, "OK"},
        ReadCase{"TooLong", "HTTP/1.1 200 OK\r\nX: " + kBig, Outcome::TooLong, nw::http::kMaxHeaderBlock, 200,
                 "OK"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Answer, HeadersAndWhatTheyTell) {
  Answer answer;
  Feed(answer,
       "HTTP/1.1 407 Auth\r\nproxy-authenticate: Negotiate\r\nProxy-Authenticate:  Digest a=1, Basic realm=x \r\n"
       "Content-Length: 12\r\nConnection: keep-alive, Close\r\n\r\n");
  ASSERT_EQ(answer.outcome(), Outcome::Complete);
  EXPECT_EQ(answer.Values("PROXY-AUTHENTICATE"), (std::vector<std::string>{"Negotiate", "Digest a=1, Basic realm=x"}));
  EXPECT_TRUE(answer.OffersBasic());
  EXPECT_EQ(answer.ContentLength(), 12u);
  EXPECT_TRUE(answer.Closes());

  struct Case {
    std::string headers;
    bool closes;
    bool basic;
    std::optional<uint64_t> length;
  };
  for (const Case& c : {
           Case{"HTTP/1.1 407 x\r\n\r\n", false, true, std::nullopt},
           Case{"HTTP/1.0 407 x\r\nContent-Length: 0\r\n\r\n", true, true, 0},
           Case{"HTTP/1.0 407 x\r\nProxy-Connection: Keep-Alive\r\n\r\n", false, true, std::nullopt},
           Case{"HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\nContent-Length: 1x\r\n\r\n", false, false,
                std::nullopt},
           Case{"HTTP/1.1 407 x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", false, true, std::nullopt},
       }) {
    Answer a;
    Feed(a, c.headers);
    ASSERT_EQ(a.outcome(), Outcome::Complete) << c.headers;
    EXPECT_EQ(a.Closes(), c.closes) << c.headers;
    EXPECT_EQ(a.OffersBasic(), c.basic) << c.headers;
    EXPECT_EQ(a.ContentLength(), c.length) << c.headers;
  }
}

TEST(Basic, CredentialsInBase64) {
  // RFC 7617's example, and each padding length.
  EXPECT_EQ(nw::http::BasicCredentials("Aladdin", "open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(nw::http::BasicCredentials("a", ""), "YTo=");
  EXPECT_EQ(nw::http::BasicCredentials("ab", "c"), "YWI6Yw==");
  EXPECT_EQ(nw::http::BasicCredentials("user", "\xff\xfe"), "dXNlcjr//g==");
}

struct UrlCase {
  const char* name;
  std::string text;
  bool valid;
  nw::ProxyScheme scheme;
  std::string host, port, user, password;
  bool proxyResolves;
  std::string error;  // part of the error's text
};

class Urls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(Urls, Parse) {
  const UrlCase& c = GetParam();
  nw::ProxyUrl url;
  url.host = "untouched";
  std::string error;
  ASSERT_EQ(nw::ParseProxyUrl(c.text, url, error), c.valid) << error;
  if (!c.valid) {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(url.host, "untouched");
    return;
  }
  EXPECT_EQ(url.scheme, c.scheme);
  EXPECT_EQ(url.host, c.host);
  EXPECT_EQ(url.port, c.port);
  EXPECT_EQ(url.userName, c.user);
  EXPECT_EQ(url.passWord, c.password);
  EXPECT_EQ(url.proxyResolves, c.proxyResolves);
}

using S = nw::ProxyScheme;
INSTANTIATE_TEST_SUITE_P(
    ProxyUrl, Urls,
    ::testing::Values(
        UrlCase{"Http", "http://proxy:3129", true, S::Http, "proxy", "3129", "", "", true, ""},
        UrlCase{"HttpDefaultPort", "HTTP://proxy.nw.test/", true, S::Http, "proxy.nw.test", "3128", "", "", true, ""},
        UrlCase{"Socks5h", "socks5h://user:pass@10.0.0.1:1081", true, S::Socks5h, "10.0.0.1", "1081", "user", "pass",
                true, ""},
        UrlCase{"Socks5", "socks5://h", true, S::Socks5, "h", "1080", "", "", false, ""},
        UrlCase{"Socks4", "socks4://id@h:1", true, S::Socks4, "h", "1", "id", "", false, ""},
        UrlCase{"Socks4a", "socks4a://h", true, S::Socks4a, "h", "1080", "", "", true, ""},
        UrlCase{"PercentDecoded", "http://us%3Aer%40x:p%40ss%25@h", true, S::Http, "h", "3128", "us:er@x", "p@ss%",
                true, ""},
        UrlCase{"AtSignInPassword", "http://u:p@ss@h", true, S::Http, "h", "3128", "u", "p@ss", true, ""},
        UrlCase{"IPv6", "socks5h://[::1]:9050", true, S::Socks5h, "::1", "9050", "", "", true, ""},
        UrlCase{"Https", "https://proxy:443", false, S::Http, "", "", "", "", false, "\"https\" is not supported"},
        UrlCase{"NoScheme", "proxy:3128", false, S::Http, "", "", "", "", false, "has no scheme"},
        UrlCase{"NoHost", "http://user@:3128", false, S::Http, "", "", "", "", false, "names no host"},
        UrlCase{"PortZero", "http://h:0", false, S::Http, "", "", "", "", false, "not a number from 1 to 65535"},
        UrlCase{"PortTooLarge", "http://h:65536", false, S::Http, "", "", "", "", false, "\"65536\""},
        UrlCase{"EmptyPort", "http://h:", false, S::Http, "", "", "", "", false, "not a number"},
        UrlCase{"Path", "http://h/path", false, S::Http, "", "", "", "", false, "no path"},
        UrlCase{"BadEscape", "http://u%4:p@h", false, S::Http, "", "", "", "", false, "percent escape"},
        UrlCase{"UnclosedBracket", "http://[::1:80", false, S::Http, "", "", "", "", false, "misses"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
