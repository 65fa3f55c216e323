/*
 * Joins user name and password with a colon and encodes the pair as padded Base64, the form HTTP
 * Basic authentication uses.
 */
#include "http/Basic.h"

#include <algorithm>
#include <cstdint>

namespace nw::http {

std::string BasicCredentials(const std::string& userName, const std::string& passWord) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string plain = userName + ":" + passWord;
  std::string encoded;
  encoded.reserve((plain.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, plain.size() - i);
    uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<uint8_t>(plain[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes fills n + 1 characters and the rest are padding: one byte gives two
      // characters and "==".
      encoded += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return encoded;
}

}  // namespace nw::http
