// The single-byte text of the library on its way to and from the toolkit's
// UTF-8: every byte one character, none lost, and what the user types
// back to bytes.
#include "AnsiText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nwdemo::AnsiToDisplay;
using nwdemo::AnsiToUtf8;
using nwdemo::Utf8ToAnsi;

struct Case {
  std::string ansi, utf8;
};

TEST(AnsiText, EachByteIsItsWindows1252Character) {
  const Case cases[] = {
      {"PRIVMSG #nw :hi", "PRIVMSG #nw :hi"},
      {"\x80", "\xE2\x82\xAC"},        // euro sign
      {"\x92", "\xE2\x80\x99"},        // right single quotation mark
      {"\x9F", "\xC5\xB8"},            // Y with diaeresis
      {"\xA0\xE9\xFF", "\xC2\xA0\xC3\xA9\xC3\xBF"},
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // unassigned
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.ansi;
}

TEST(AnsiText, EveryByteComesBackFromItsCharacter) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(AnsiText, ShownTextBreaksLinesAtCrLfAndShowsEveryOtherByte) {
  const Case cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"tab\there", "tab\there"},
      {"lone\rcr", "lone\xE2\x90\x8D" "cr"},  // U+240D
      {"lone\nlf", "lone\xE2\x90\x8A" "lf"},  // U+240A
      {"\r\r\n", "\xE2\x90\x8D\n"},
      {std::string("nul\0end", 7), "nul\xE2\x90\x80" "end"},  // U+2400: a NUL would end the text
      {"\x01\x7F", "\xE2\x90\x81\xE2\x90\xA1"},
      {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiToDisplay(c.ansi), c.utf8) << c.ansi;
  // No byte is dropped: 256 bytes without a CR LF give 256 characters.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string shown = AnsiToDisplay(all);
  std::size_t characters = 0;
  for (const char c : shown) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 256u);
  EXPECT_EQ(shown.find('\0'), std::string::npos);
}

TEST(AnsiText, TypedCharactersOutsideTheCodePageBecomeQuestionMarks) {
  const Case cases[] = {
      {"JOIN #nw", "JOIN #nw"},
      {"\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},
      {"?", "\xE2\x98\x83"},        // snowman
      {"?", "\xF0\x9F\x98\x80"},    // outside the Basic Multilingual Plane
      {"?a", "\xC3" "a"},           // a cut-off sequence, then the next character
      {"??", "\xFF\xFE"},           // bytes that never start a character
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

}  // namespace
