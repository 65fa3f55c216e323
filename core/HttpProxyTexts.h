// The error texts of nwHTTPProxy, by code (the numbers in
// norvane5/ErrorNumbers.h; "Unknown Error" for a code without one).
#pragma once

#include <cstdint>
#include <string>

namespace nw {

std::string HttpProxyErrorText(int32_t code);

}  // namespace nw
