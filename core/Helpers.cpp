#include "core/Helpers.h"

#include "norvane5/MessageLoop.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace nw {

namespace {

// inet_addr of the text; a text with a zero character inside is never an
// address (the platform would only see the part before the zero).
uint32_t AddressOf(const std::string& text) {
  if (text.find('\0') != std::string::npos) return win::WS_INADDR_NONE;
  return win::inet_addr(text.c_str());
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The numeric port forms: blanks, an optional sign, decimal digits with at
// most one decimal point (at least one digit in all), an optional exponent
// ("e" or "E", optional sign, digits), blanks. Nothing else counts as a
// number: no hexadecimal or octal prefixes, no thousands separators, no
// locale's decimal comma, so "0x50" or "1,000" are looked up as service
// names. Reads the value as a double, as the conversion of such a text
// does, and hands back false for anything that is not of this form.
bool ReadNumber(const std::string& text, double& value) {
  std::size_t pos = 0;
  const std::size_t end = text.size();
  while (pos < end && IsBlank(text[pos])) ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t mantissa = pos;

  // Decimal magnitude: the value lies in [10^(m-1), 10^m) where m counts
  // the places from the first significant digit to the decimal point,
  // shifted by the exponent. It tells overflow from underflow before the
  // text is converted.
  int64_t digits = 0, placesBeforePoint = 0, firstSignificant = -1;
  bool point = false;
  for (; pos < end; ++pos) {
    const char c = text[pos];
    if (IsDigit(c)) {
      if (firstSignificant < 0 && c != '0') firstSignificant = digits;
      ++digits;
      if (!point) ++placesBeforePoint;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;

  int64_t exponent = 0;
  if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) negativeExponent = text[pos++] == '-';
    const std::size_t exponentDigits = pos;
    for (; pos < end && IsDigit(text[pos]); ++pos) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (pos == exponentDigits) return false;
    if (negativeExponent) exponent = -exponent;
  }
  const std::size_t numberEnd = pos;
  while (pos < end && IsBlank(text[pos])) ++pos;
  if (pos != end) return false;

  if (firstSignificant < 0) {
    value = 0;
    return true;
  }
  const int64_t magnitude = placesBeforePoint - firstSignificant + exponent;
  if (magnitude > 11) {  // at least 10^11: far outside the 32-bit range
    value = negative ? -1e300 : 1e300;
    return true;
  }
  if (magnitude < -1) {  // below 0.01: rounds to 0 whatever the digits
    value = 0;
    return true;
  }
  const char* first = text.data() + mantissa;
  const char* last = text.data() + numberEnd;
  double magnitudeValue = 0;
  const auto result = std::from_chars(first, last, magnitudeValue, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != last) return false;
  value = negative ? -magnitudeValue : magnitudeValue;
  return true;
}

// Nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value) {
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction < 0.5) return lower;
  if (fraction > 0.5) return lower + 1;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

}  // namespace

bool IsDottedIP(const std::string& text) {
  if (text.empty()) return false;
  return AddressOf(text) != win::WS_INADDR_NONE;
}

bool IsHostName(const std::string& text) { return AddressOf(text) == win::WS_INADDR_NONE; }

std::string AddressToText(uint32_t address) {
  const char* text = win::inet_ntoa(win::IN_ADDR{address});
  if (text == nullptr) return "255.255.255.255";
  return std::string(text, ::strnlen(text, 32));
}

bool ReadWholeNumber(const std::string& text, int32_t& value) {
  double number = 0;
  if (!ReadNumber(text, number)) return false;
  const double whole = RoundHalfEven(number);
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
    throw RuntimeError(RuntimeError::Overflow);
  value = static_cast<int32_t>(whole);
  return true;
}

std::optional<uint16_t> ReadDecimalPort(const std::string& text) {
  std::size_t pos = 0, end = text.size();
  while (pos < end && IsBlank(text[pos])) ++pos;
  while (end > pos && IsBlank(text[end - 1])) --end;
  if (pos == end) return std::nullopt;
  uint32_t port = 0;
  for (; pos < end; ++pos) {
    if (!IsDigit(text[pos])) return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(text[pos] - '0');
    if (port > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

int32_t PortFromService(const std::string& port, const std::string& protocol) {
  if (port.empty()) return -1;
  int32_t number = 0;
  if (ReadWholeNumber(port, number)) return number;
  // Names with a zero inside would reach the database cut short.
  if (port.find('\0') != std::string::npos || protocol.find('\0') != std::string::npos) return -1;
  const win::SERVENT* entry = win::getservbyname(port.c_str(), protocol.c_str());
  if (entry == nullptr) return -1;
  return win::ntohs(static_cast<uint16_t>(entry->s_port));
}

std::string LocalMachineName() {
  try {
    char name[256] = {};
    if (win::gethostname(name, sizeof name) != 0) return "Unknown";
    return std::string(name, ::strnlen(name, sizeof name));
  } catch (...) {
    return "Unknown";
  }
}

std::string LocalHostIP() {
  try {
    const std::string name = LocalMachineName();
    const win::HOSTENT* host = win::gethostbyname(name.c_str());
    if (host == nullptr) return "Unknown";
    // The record lives in per-thread storage that a lookup made by a
    // handler during DoEvents would overwrite, so the address is copied out
    // before any message runs.
    if (host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr || host->h_length <= 0 ||
        host->h_length > 16)
      return "";
    const ByteArray address(host->h_addr_list[0], host->h_addr_list[0] + host->h_length);
    DoEvents();
    std::string text;
    for (std::size_t i = 0; i < address.size(); ++i) {
      if (i > 0) text += '.';
      text += std::to_string(address[i]);
    }
    return text;
  } catch (...) {
    return "";
  }
}

void ClearData(Variant& data) {
  if (std::holds_alternative<std::string>(data)) {
    data = std::string();
  } else if (std::holds_alternative<ByteArray>(data)) {
    data = ByteArray{0};
  }
}

bool IsArrayEmpty(const ByteArray& array) { return array.empty(); }

void DataBytes::Convert(const Variant& data) {
  converted_ = ToText(data);
  data_ = converted_.data();
  size_ = converted_.size();
}

}  // namespace nw
