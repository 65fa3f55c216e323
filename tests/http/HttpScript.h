// The target and the proxy's bytes that the scripted HTTP proxy tests
// share: 10.1.2.3 port 1080.
#pragma once

#include "norvane5/nwHTTPProxy.h"
#include "socks/SocksTestSupport.h"

#include <string>

namespace nwtest {

inline void Target(nwHTTPProxy& p) {
  p.RemoteHost("10.1.2.3");
  p.RemotePort("1080");
}

inline const std::string kRequest = "CONNECT 10.1.2.3:1080 HTTP/1.1\r\nHost: 10.1.2.3:1080\r\n\r\n";
inline const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

}  // namespace nwtest
