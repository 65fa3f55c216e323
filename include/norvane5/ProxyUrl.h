// A proxy written as one URL, the way curl and its users write one
// (ALL_PROXY=socks5h://user:pass@host:1080, HTTPS_PROXY=http://proxy:3128),
// read into what the proxy objects take. An addition.
//
//   scheme://[user[:password]@]host[:port][/]
//
// The scheme (any case) says which object to attach and who resolves the
// target's name:
//   socks4   nwSOCKS4; the client resolves (nwSOCKS4 looks the name up itself)
//   socks4a  SOCKS4 asking the proxy to resolve. nwSOCKS4 does not speak
//            SOCKS4a yet and always resolves the name itself, so such a URL
//            is read, and told apart, but reaches the target as socks4 does
//   socks5   nwSOCKS5; the client resolves: nwSOCKS5 hands whatever RemoteHost
//            holds to the proxy, so the caller looks the name up first
//            (nwSyncDNS, nwDNS) and sets the address
//   socks5h  nwSOCKS5 with the name as it is; the proxy resolves
//   http     nwHTTPProxy; the proxy resolves
// The port defaults to 1080 for the SOCKS schemes and 3128 for http. User
// and password are percent-decoded (%3A is a colon, %40 an at sign); the
// host is a name, a dotted IPv4 address, or an IPv6 address in brackets
// (given back without them). Anything else -- another scheme (https,
// socks, ...), no scheme, an empty host, a port that is not 1 to 65535, a
// path, query or fragment, a bad percent escape -- is refused, and the
// error says which.
#pragma once

#include "norvane5/Export.h"

#include <cstdint>
#include <string>

namespace nw {

enum class ProxyScheme : int32_t { Socks4, Socks4a, Socks5, Socks5h, Http };

struct ProxyUrl {
  ProxyScheme scheme = ProxyScheme::Http;
  std::string host;
  std::string port;  // decimal text
  std::string userName;
  std::string passWord;
  // The URL asks the proxy to resolve the target's name (socks4a, socks5h,
  // http); see above for what nwSOCKS4 makes of socks4a.
  bool proxyResolves = false;
};

// True with `url` filled, or false with `error` saying what is wrong (and
// `url` as it was).
NW_EXPORT bool ParseProxyUrl(const std::string& text, ProxyUrl& url, std::string& error);

}  // namespace nw
