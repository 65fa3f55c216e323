// The library's text is single-byte: one char per byte, read in the ANSI
// code page Windows-1252. FLTK speaks UTF-8. These conversions sit at the
// border between the two, in the views.
#pragma once

#include <string>
#include <string_view>

namespace nwdemo {

// Every byte becomes its Windows-1252 character in UTF-8. The five bytes
// that code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become
// the control characters of the same number, so no byte is lost.
std::string AnsiToUtf8(std::string_view ansi);

// For showing in a widget: CR LF is a line break and every other byte is
// one visible character. AnsiToUtf8 with the other control bytes (a lone
// CR or LF, NUL, ..., DEL) shown as their Unicode control pictures, since
// a toolkit draws nothing for them, and NUL would end its text. Tabs stay.
std::string AnsiToDisplay(std::string_view ansi);

// What the user typed, back to single bytes: each character its
// Windows-1252 byte, "?" for a character that code page lacks and for a
// byte that is not UTF-8.
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace nwdemo
