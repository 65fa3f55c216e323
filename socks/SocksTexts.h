// The error texts of the proxy objects, by code ("Unknown Error" for a code
// without one). Codes 11221 to 11223 and 12015 are this library's own, for
// requests that cannot be put on the wire.
#pragma once

#include <cstdint>
#include <string>

namespace nw::socks {

std::string Socks5ErrorText(int32_t code);
std::string Socks4ErrorText(int32_t code);

}  // namespace nw::socks
