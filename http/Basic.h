// The Basic scheme's credentials (RFC 7617): "user:password" in base64.
#pragma once

#include <string>

namespace nw::http {

std::string BasicCredentials(const std::string& userName, const std::string& passWord);

}  // namespace nw::http
