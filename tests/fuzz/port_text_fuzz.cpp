// The number and port text readers (core/Helpers): ReadWholeNumber, and
// PortFromService, which reads a number the same way and looks anything
// else up as a service name.
//
// Input: one byte choosing the protocol text, then the text to read.
//
// Checked against a second reading: a regular expression for the numeric
// form (blanks, a sign, digits with at most one point, an exponent,
// blanks), strtod for its value, the current rounding mode (to nearest,
// halves to even) for the whole number, and the system's own service
// database for names.
#include "FuzzCheck.h"

#include "core/Helpers.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <regex>
#include <string>

namespace {

const char* const kProtocols[] = {"TCP", "UDP", "tcp", "Udp"};

// Either a whole number or "too large"; nothing when the text is not a number.
struct Reading {
  bool number = false;
  bool overflow = false;
  int32_t value = 0;
};

Reading ReadPlainly(const std::string& text) {
  static const std::regex numeric("[ \t]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?[ \t]*");
  Reading r;
  if (!std::regex_match(text, numeric)) return r;
  r.number = true;
  const double value = std::strtod(text.c_str(), nullptr);  // strtod skips the leading blanks itself
  const double whole = std::nearbyint(value);
  if (!std::isfinite(whole) || whole < std::numeric_limits<int32_t>::min() ||
      whole > std::numeric_limits<int32_t>::max()) {
    r.overflow = true;
  } else {
    r.value = static_cast<int32_t>(whole);
  }
  return r;
}

int32_t ServicePort(const std::string& name, const std::string& protocol) {
  std::string lower;
  for (const char c : protocol) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const servent* entry = ::getservbyname(name.c_str(), lower.c_str());
  return entry != nullptr ? ntohs(static_cast<uint16_t>(entry->s_port)) : -1;
}

bool Started() {
  win::WSADATA data{};
  return win::WSAStartup(win::WINSOCK_VERSION_1_1, &data) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Started();
  NW_FUZZ_CHECK(started, "WSAStartup failed");
  NW_FUZZ_CHECK(std::fegetround() == FE_TONEAREST, "the rounding mode changed");
  nwfuzz::Input in(data, size);
  const std::string protocol = kProtocols[in.Byte() % 4];
  const std::string text = in.Rest();
  const Reading want = ReadPlainly(text);

  int32_t value = -7;
  bool read = false, overflow = false;
  try {
    read = nw::ReadWholeNumber(text, value);
  } catch (const nw::RuntimeError& e) {
    NW_FUZZ_CHECK(e.Number() == nw::RuntimeError::Overflow, "ReadWholeNumber threw %d", static_cast<int>(e.Number()));
    overflow = true;
  }
  NW_FUZZ_CHECK(read || overflow ? want.number : !want.number, "\"%s\": read as a number: %d, expected %d",
                text.c_str(), read || overflow, want.number);
  NW_FUZZ_CHECK(overflow == want.overflow, "\"%s\": overflow %d, expected %d", text.c_str(), overflow,
                want.overflow);
  if (read) NW_FUZZ_CHECK(value == want.value, "\"%s\": %d, expected %d", text.c_str(), value, want.value);
  if (!read && !overflow) NW_FUZZ_CHECK(value == -7, "\"%s\": the value was changed", text.c_str());

  std::optional<int32_t> port;
  try {
    port = nw::PortFromService(text, protocol);
  } catch (const nw::RuntimeError& e) {
    NW_FUZZ_CHECK(e.Number() == nw::RuntimeError::Overflow, "PortFromService threw %d", static_cast<int>(e.Number()));
  }
  NW_FUZZ_CHECK(port.has_value() == !want.overflow, "\"%s\": PortFromService overflow differs", text.c_str());
  if (!port) return 0;
  int32_t expected = -1;
  if (want.number) {
    expected = want.value;
  } else if (!text.empty() && text.find('\0') == std::string::npos) {
    expected = ServicePort(text, protocol);
  }
  NW_FUZZ_CHECK(*port == expected, "\"%s\"/%s: port %d, expected %d", text.c_str(), protocol.c_str(), *port,
                expected);
  return 0;
}
