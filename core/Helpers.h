// Small helpers every socket class uses: notification halves, address and
// port conversions, the local machine's name and address, data arguments.
#pragma once

#include "norvane5/ByteArray.h"
#include "norvane5/Variant.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace nw {

// Inline: every notice is taken apart with them.
inline int16_t HiWord(int32_t value) { return static_cast<int16_t>(static_cast<uint32_t>(value) >> 16); }
inline int16_t LoWord(int32_t value) { return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFF); }
inline uint8_t LoByte(int16_t value) { return static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF); }
// Bits 8 to 15 of the word. Dividing the signed word by 256 would give the
// same for every non-negative word but one too much for a negative word
// whose low byte is not 0 (0x8101 would read as 0x82), so the word is taken
// as unsigned.
inline uint8_t HiByte(int16_t value) { return static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8); }

// True when inet_addr accepts the text ("255.255.255.255" does not count:
// it is inet_addr's failure value). "" is not dotted.
bool IsDottedIP(const std::string& text);
// True when inet_addr rejects the text.
bool IsHostName(const std::string& text);
// Dotted text of an address in network byte order.
std::string AddressToText(uint32_t address);
// A numeric text gives that number unchecked against the port range; a
// service name is looked up for the protocol ("TCP" or "UDP"); -1 for an
// empty text or an unknown service. Throws RuntimeError(6) for a number
// outside the 32-bit range.
int32_t PortFromService(const std::string& port, const std::string& protocol);
// The numeric reading PortFromService uses: true with the number when the
// text is one of its numeric forms (a fraction rounded to the nearest whole
// number, halves to even); false for any other text. Throws
// RuntimeError(6) for a number outside the 32-bit range.
bool ReadWholeNumber(const std::string& text, int32_t& value);
// A port written as decimal digits only, blanks around them allowed, from 0
// to 65535: no sign, fraction, exponent or service name.
std::optional<uint16_t> ReadDecimalPort(const std::string& text);
// "Unknown" on failure.
std::string LocalMachineName();
// Blocks for the lookup, then lets pending messages run once. "Unknown"
// when the name does not resolve, "" on any other failure.
std::string LocalHostIP();
// Text becomes "", a byte array becomes one zero byte, others stay.
void ClearData(Variant& data);
bool IsArrayEmpty(const ByteArray& array);

// The bytes a data argument sends: a byte array as it is, text one byte per
// character, anything else as its text. Refers to the argument's own
// storage where it can, so the argument must outlive it. Inline: every
// send takes its argument apart, and nearly always it is bytes or text.
class DataBytes {
 public:
  explicit DataBytes(const Variant& data) {
    if (const auto* array = std::get_if<ByteArray>(&data)) {
      data_ = reinterpret_cast<const char*>(array->data());
      size_ = array->size();
    } else if (const auto* text = std::get_if<std::string>(&data)) {
      data_ = text->data();  // one byte per character already
      size_ = text->size();
    } else {
      Convert(data);
    }
  }
  DataBytes(const DataBytes&) = delete;
  DataBytes& operator=(const DataBytes&) = delete;
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Convert(const Variant& data);

  std::string converted_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace nw
