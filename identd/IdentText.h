// The ident server's texts: its error texts and the line-end removal that
// turns a query, and a reply, into a line.
#pragma once

#include <cstdint>
#include <string>

namespace nw {

// "No Error" for 0, "Can't bind port" for 9951, "Socket was sent out of
// band data" for 9952, "Unknown Error" for every other code.
std::string IdentErrorText(int32_t code);

// Removes the first CR LF pair, then the first remaining CR, then the first
// remaining LF, then the first remaining NUL; every other character stays.
std::string StripLineEnd(std::string text);

}  // namespace nw
