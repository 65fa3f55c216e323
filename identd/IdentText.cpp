/*
 * Maps the ident server's error numbers to fixed texts and makes a line of a query or reply by
 * erasing single occurrences.
 */
#include "identd/IdentText.h"

#include "norvane5/ErrorNumbers.h"

namespace nw {

std::string IdentErrorText(int32_t code) {
  switch (code) {
    case errors::kNone:
      return "No Error";
    case errors::kIdentPortInUse:
      return "Can't bind port";
    case errors::kIdentOutOfBand:
      return "Socket was sent out of band data";
    default:
      return "Unknown Error";
  }
}

namespace {

void EraseFirst(std::string& text, const std::string& part) {
  if (const auto at = text.find(part); at != std::string::npos) text.erase(at, part.size());
}

}  // namespace

std::string StripLineEnd(std::string text) {
  // The pair goes first: "a\rb\r\n" ends as "ab", while erasing CR and LF singly would leave
  // "ab\r".
  EraseFirst(text, "\r\n");
  EraseFirst(text, "\r");
  EraseFirst(text, "\n");
  EraseFirst(text, std::string(1, '\0'));
  return text;
}

}  // namespace nw
