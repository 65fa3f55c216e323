// The error texts of the proxy objects, by code ("Unknown Error" for a code
// without one). Codes 11221 to 11223 and 12015 are this library's own, for
// requests that cannot be put on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace nw::socks {

std::string Socks5ErrorText(int32_t code);
std::string Socks4ErrorText(int32_t code);

// The text of SOCKS5 error 11220 and SOCKS4 error 12014: the TCP object
// is held by a proxy object of the given version.
std::string InUseText(int32_t holderVersion);

}  // namespace nw::socks
