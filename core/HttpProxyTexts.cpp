/*
 * Turns an error number of the HTTP proxy hand-shake into a fixed English text through one switch,
 * with no state kept between calls.
 */
#include "core/HttpProxyTexts.h"

#include "norvane5/ErrorNumbers.h"

namespace nw {

// The code is a plain int32_t, so a constant added without a case here still compiles and its text
// falls to the default.
std::string HttpProxyErrorText(int32_t code) {
  using namespace errors;
  switch (code) {
    case kNone: return "No Error";
    case kHttpProxyRefused: return "Connection was refused";
    case kHttpProxyNotFound: return "Can't resolve HTTP proxy host";
    case kHttpProxySocketError: return "TCP socket error";
    case kHttpProxyClosed: return "HTTP proxy closed the connection before its answer was complete";
    case kHttpProxyMalformed: return "HTTP proxy answered with something other than an HTTP status line and headers";
    // The limit is spelled out in the literal, so this text does not follow a change of the limit.
    case kHttpProxyHeadersTooLong: return "HTTP proxy's answer headers are longer than 16 KB";
    case kHttpProxyNeedsCredentials: return "HTTP proxy wants a user name and password";
    case kHttpProxyDeniedCredentials: return "HTTP proxy denied the user name or password";
    case kHttpProxyForbidden: return "HTTP proxy refused the tunnel";
    case kHttpProxyTargetFailed: return "HTTP proxy could not open the tunnel to the target";
    case kHttpProxyUnexpectedStatus: return "HTTP proxy answered with a status that opens no tunnel";
    case kHttpProxySilent: return "HTTP proxy did not finish the hand-shake in time";
    case kHttpProxyBadHost: return "Target host is empty or contains a blank or control character";
    case kHttpProxyBadPort: return "Target port is not a number from 0 to 65535";
    // One text covers both fields. Basic credentials are joined as name:password and split at the
    // first colon, so a colon is ruled out in the name only.
    case kHttpProxyBadCredentials:
      return "User name or password contains CR, LF or a zero character, or the user name a colon";
    case kHttpProxyNoBasic: return "HTTP proxy wants an authentication scheme other than Basic";
    default: return "Unknown Error";
  }
}

}  // namespace nw
