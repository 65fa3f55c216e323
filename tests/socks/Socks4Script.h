// The target and the proxy's bytes that the scripted SOCKS4 tests share:
// 10.1.2.3 port 1080, asked without a user id.
#pragma once

#include "norvane5/nwSOCKS4.h"
#include "socks/SocksTestSupport.h"

#include <string>

namespace nwtest {

inline void Target(nwSOCKS4& s) {
  s.RemoteHost("10.1.2.3");
  s.RemotePort("1080");
}
inline void Bind(nwSOCKS4& s) {
  Target(s);
  s.Method(nwSOCKS4Bind);
}

inline const std::string kConnect = B({4, 1, 4, 56, 10, 1, 2, 3, 0});
inline const std::string kBind = B({4, 2, 4, 56, 10, 1, 2, 3, 0});
// Granted, bound to 10.0.0.7:40000.
inline const std::string kGranted = B({0, 90, 156, 64, 10, 0, 0, 7});

}  // namespace nwtest
