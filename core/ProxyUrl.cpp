/*
 * Turns a proxy URL into scheme, host, port and optional credentials, or into an error text.
 * ParseProxyUrl cuts the text from the outside in: the scheme first, then one trailing slash, the
 * user part up to the last "@", and finally host and port. The scheme's row in kSchemes supplies
 * the default port and whether the proxy resolves names.
 */
#include "norvane5/ProxyUrl.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace nw {

namespace {

struct Scheme {
  const char* name;
  ProxyScheme scheme;
  const char* defaultPort;
  bool proxyResolves;
};

// Names are compared with lower-cased input, so they must be written in lower case here.
constexpr Scheme kSchemes[] = {
    {"socks4", ProxyScheme::Socks4, "1080", false},  {"socks4a", ProxyScheme::Socks4a, "1080", true},
    {"socks5", ProxyScheme::Socks5, "1080", false},  {"socks5h", ProxyScheme::Socks5h, "1080", true},
    {"http", ProxyScheme::Http, "3128", true},
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives no value when a "%" lacks two hex digits after it; "%4a" becomes 4 * 16 + 10 = 74, the
// letter J. A "+" stays a plus.
std::optional<std::string> PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Returns false so that a caller can set the error and leave in one statement.
bool Fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

}  // namespace

// On failure url keeps its old content, since the parts are gathered in a local result; on success
// error is not touched.
bool ParseProxyUrl(const std::string& text, ProxyUrl& url, std::string& error) {
  const std::size_t separator = text.find("://");
  if (separator == std::string::npos) {
    return Fail(error, "\"" + text + "\" has no scheme: write socks4://, socks4a://, socks5://, socks5h:// or http:// before the host");
  }
  const std::string name = Lower(text.substr(0, separator));
  const auto* scheme = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                    [&](const Scheme& s) { return name == s.name; });
  if (scheme == std::end(kSchemes)) {
    return Fail(error, "proxy scheme \"" + name + "\" is not supported (socks4, socks4a, socks5, socks5h or http)");
  }
  std::string authority = text.substr(separator + 3);
  if (!authority.empty() && authority.back() == '/') authority.pop_back();
  // This runs before the user part is split off, so a "/", "?" or "#" in a password must be
  // percent-escaped.
  if (authority.find_first_of("/?#") != std::string::npos) {
    return Fail(error, "a proxy URL has no path, query or fragment: \"" + text + "\"");
  }

  ProxyUrl result;
  result.scheme = scheme->scheme;
  result.proxyResolves = scheme->proxyResolves;
  // The last "@" ends the user part, so "u:p@q@host" gives the password "p@q" and the host "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    // The first colon separates the two, so a password may contain colons. Splitting comes before
    // decoding, which lets a user name carry one as "%3A".
    const std::size_t colon = userInfo.find(':');
    const auto user = PercentDecoded(userInfo.substr(0, colon));
    const auto password = PercentDecoded(colon == std::string::npos ? std::string() : userInfo.substr(colon + 1));
    if (!user || !password) return Fail(error, "a percent escape in the user or password is not % and two hex digits");
    result.userName = *user;
    result.passWord = *password;
  }

  // The text behind the host's colon, when there is one.
  std::optional<std::string> port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return Fail(error, "an IPv6 address in brackets misses its \"]\"");
    // The brackets are dropped: "[::1]:1080" gives the host "::1" and the port text "1080".
    result.host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return Fail(error, "only a port may follow the \"]\" of an IPv6 address");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const std::size_t colon = authority.rfind(':');
    result.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (result.host.empty()) return Fail(error, "the proxy URL names no host");
  if (!port) {
    result.port = scheme->defaultPort;
  } else {
    int number = 0;
    const char* end = port->data() + port->size();
    const auto [stop, fault] = std::from_chars(port->data(), end, number);
    // An empty port, as in "host:", is an error and does not fall back to the default. Comparing
    // stop with end rejects trailing characters such as "80a", and fault catches numbers too large
    // for an int.
    if (port->empty() || port->front() == '-' || fault != std::errc() || stop != end || number < 1 || number > 65535) {
      return Fail(error, "the proxy's port \"" + *port + "\" is not a number from 1 to 65535");
    }
    // Written back from the number, so "0080" is stored as "80".
    result.port = std::to_string(number);
  }
  url = std::move(result);
  return true;
}

}  // namespace nw
