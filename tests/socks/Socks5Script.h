// The target and the proxy's bytes that the scripted SOCKS5 tests share:
// 10.1.2.3 port 1080, asked without authentication.
#pragma once

#include "norvane5/nwSOCKS5.h"
#include "socks/SocksTestSupport.h"

#include <string>

namespace nwtest {

inline void Target(nwSOCKS5& s) {
  s.RemoteHost("10.1.2.3");
  s.RemotePort("1080");
}
inline void Bind(nwSOCKS5& s) {
  Target(s);
  s.Method(nwSOCKS5Bind);
}

inline const std::string kGreeting = B({5, 1, 0});
inline const std::string kConnect = B({5, 1, 0, 1, 10, 1, 2, 3, 4, 56});
inline const std::string kBind = B({5, 2, 0, 1, 10, 1, 2, 3, 4, 56});
// Granted, bound to 10.0.0.7:40000.
inline const std::string kGranted = B({5, 0, 0, 1, 10, 0, 0, 7, 156, 64});

}  // namespace nwtest
