/*
 * Reads a status line and header block byte by byte and answers questions about its fields. Append
 * gathers the bytes and hands each finished line to ReadLine, which takes the first as the status
 * line, later ones as headers and an empty one as the end. Once the outcome leaves Reading,
 * further bytes are ignored until Clear. Asking Missing before each read keeps whatever follows
 * the block in the stream. The queries match header names in any case.
 */
#include "http/Answer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace nw::http {

namespace {

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trimmed(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  // For text that is all blanks, last is the beginning and first the end, so the test below fails
  // and the result is empty.
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A header name is a token: visible characters other than separators.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

constexpr std::string_view kPrefix = "HTTP/1.";

}  // namespace

std::size_t Answer::Missing() const {
  if (Complete()) return 0;
  // The shortest way the block could end from here: an empty line, with or
  // without its CR.
  std::size_t need = 2;  // "\n\n"
  const std::size_t n = bytes_.size();
  if (n > 0 && bytes_[n - 1] == '\n') {
    need = 1;
  } else if (n > 1 && bytes_[n - 1] == '\r' && bytes_[n - 2] == '\n') {
    need = 1;
  }
  // Append stops at the limit, so the subtraction cannot wrap; with one byte of room left the
  // answer is 1, even in mid-line.
  return std::min(need, kMaxHeaderBlock - n);
}

void Answer::Append(const ByteArray& more) {
  for (const uint8_t byte : more) {
    if (Complete()) return;
    const char c = static_cast<char>(byte);
    bytes_ += c;
    // An answer that is not HTTP shows it in its first bytes: no waiting for
    // a line end that may never come.
    if (bytes_.size() <= kPrefix.size() && bytes_.back() != kPrefix[bytes_.size() - 1]) {
      outcome_ = Outcome::Malformed;
      return;
    }
    if (c == '\0') {
      outcome_ = Outcome::Malformed;
      return;
    }
    if (c == '\n') {
      std::string line = bytes_.substr(lineStart_, bytes_.size() - 1 - lineStart_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lineStart_ = bytes_.size();
      ReadLine(line);
    }
    // Tested after ReadLine, so a block whose closing line feed is exactly the last byte allowed
    // counts as complete.
    if (outcome_ == Outcome::Reading && bytes_.size() >= kMaxHeaderBlock) outcome_ = Outcome::TooLong;
  }
}

void Answer::ReadLine(const std::string& line) {
  if (status == 0) {
    // HTTP/1.x SP 3DIGIT [SP reason]
    const std::size_t p = kPrefix.size();
    // Append has checked the prefix already. Refusing a leading zero keeps status nonzero, which
    // is how the next call knows the status line is done. In "HTTP/1.1 407 No" the version digit
    // is at 7, the code at 9 to 11 and the reason from 13.
    const bool valid = line.size() >= p + 5 && IsDigit(line[p]) && line[p + 1] == ' ' && IsDigit(line[p + 2]) &&
                       IsDigit(line[p + 3]) && IsDigit(line[p + 4]) && line[p + 2] != '0' &&
                       (line.size() == p + 5 || line[p + 5] == ' ');
    if (!valid) {
      outcome_ = Outcome::Malformed;
      return;
    }
    minorVersion = line[p] - '0';
    status = (line[p + 2] - '0') * 100 + (line[p + 3] - '0') * 10 + (line[p + 4] - '0');
    reason = line.size() > p + 6 ? line.substr(p + 6) : std::string();
    return;
  }
  if (line.empty()) {
    outcome_ = Outcome::Complete;
    return;
  }
  // A folded line continues the header before it.
  if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
    headers.back().value = Trimmed(headers.back().value + " " + Trimmed(line));
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos ||
      !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar)) {
    outcome_ = Outcome::Malformed;
    return;
  }
  headers.push_back({line.substr(0, colon), Trimmed(line.substr(colon + 1))});
}

std::vector<std::string> Answer::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const Header& h : headers) {
    if (SameText(h.name, name)) values.push_back(h.value);
  }
  return values;
}

bool Answer::HasToken(const std::string& name, const std::string& token) const {
  for (const std::string& value : Values(name)) {
    std::size_t from = 0;
    while (from <= value.size()) {
      // Without a further comma the item runs to the end and from becomes size + 1, which ends the
      // loop: "a, close" gives "a", then "close".
      const std::size_t comma = std::min(value.find(',', from), value.size());
      if (SameText(Trimmed(value.substr(from, comma - from)), token)) return true;
      from = comma + 1;
    }
  }
  return false;
}

std::optional<uint64_t> Answer::ContentLength() const {
  const std::vector<std::string> values = Values("Content-Length");
  // Eighteen digits fit in 64 bits, so the conversion cannot overflow. Repeated headers give
  // nothing, even when they agree.
  if (values.size() != 1 || values[0].empty() || values[0].size() > 18 ||
      !std::all_of(values[0].begin(), values[0].end(), IsDigit)) {
    return std::nullopt;
  }
  uint64_t length = 0;
  std::from_chars(values[0].data(), values[0].data() + values[0].size(), length);
  return length;
}

bool Answer::Closes() const {
  for (const char* name : {"Connection", "Proxy-Connection"}) {
    if (HasToken(name, "close")) return true;
  }
  // An explicit close has won by now; HTTP/1.1 keeps the connection open by default, HTTP/1.0 only
  // when it says so.
  if (minorVersion >= 1) return false;
  return !HasToken("Connection", "keep-alive") && !HasToken("Proxy-Connection", "keep-alive");
}

bool Answer::OffersBasic() const {
  const std::vector<std::string> offers = Values("Proxy-Authenticate");
  if (offers.empty()) return true;
  for (const std::string& offer : offers) {
    // Each challenge starts with its scheme; several may share one line.
    std::size_t from = 0;
    // Blanks and commas both split, so in "Digest realm=x, Basic realm=y" Basic is the fourth
    // piece, after an empty one.
    while (from < offer.size()) {
      const std::size_t end = std::min(offer.find_first_of(" ,", from), offer.size());
      if (SameText(offer.substr(from, end - from), "Basic")) return true;
      from = end + 1;
    }
  }
  return false;
}

}  // namespace nw::http
