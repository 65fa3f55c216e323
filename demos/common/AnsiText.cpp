/*
 * Converts between single-byte Windows-1252 text and UTF-8, one character at a time, with a code
 * point as the step between. Outgoing bytes pass through CharOf and AppendUtf8; incoming text is
 * cut up by NextChar and mapped by ByteOf. Malformed or unmappable input becomes a question mark
 * and is not reported to the caller.
 */
#include "AnsiText.h"

#include <array>
#include <cstdint>

namespace nwdemo {
namespace {

// Windows-1252's 0x80 ... 0x9F. The unassigned five map to themselves.
constexpr std::array<char32_t, 32> High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t ControlPictures = 0x2400;  // U+2400 ... U+241F, U+2421 for DEL

// Only 0x80 to 0x9F needs the table: 0x80 reads High[0], U+20AC, while 0xE9 already is U+00E9.
char32_t CharOf(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? High[byte - 0x80] : char32_t{byte};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {  // every character here is in the Basic Multilingual Plane
    // U+20AC comes out as E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The Windows-1252 byte of a character, or '?'.
char ByteOf(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  // The index gives the byte back: U+20AC at 0 is 0x80. U+0080 itself is not in the table and
  // becomes '?'.
  for (std::size_t i = 0; i < High.size(); ++i)
    if (High[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

// Reads one UTF-8 sequence at `at`; a malformed one reads as one
// character that no code page has, one byte long.
char32_t NextChar(std::string_view text, std::size_t& at) {
  // Above 0xFF and absent from High, so ByteOf turns it into '?'.
  constexpr char32_t Bad = 0xFFFF;
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
  // Leads from 0xF5 up got 2 from the line above, so they need their own test.
  if (more < 0 || lead >= 0xF5) return Bad;
  // Keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three more bytes.
  char32_t c = lead & (0x3F >> more);
  const std::size_t start = at;
  for (int i = 0; i < more; ++i) {
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      // Only the lead is consumed, so the bytes after it are read afresh: E2 41 gives "?A".
      at = start;
      return Bad;
    }
    c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return c;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (const char byte : ansi) AppendUtf8(out, CharOf(static_cast<unsigned char>(byte)));
  return out;
}

std::string AnsiToDisplay(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    const auto byte = static_cast<unsigned char>(ansi[i]);
    // A CR that ends the text has no LF to pair with and is shown as a picture, even if the next
    // call starts with LF.
    if (byte == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') {
      out += '\n';
      ++i;
    } else if (byte == '\t') {
      out += '\t';
    } else if (byte < 0x20) {
      AppendUtf8(out, ControlPictures + byte);
    } else if (byte == 0x7F) {
      AppendUtf8(out, ControlPictures + 0x21);
    } else {
      AppendUtf8(out, CharOf(byte));
    }
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) out += ByteOf(NextChar(utf8, at));
  return out;
}

}  // namespace nwdemo
