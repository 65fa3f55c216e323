// A text that is most often short (a dotted address, a port number, a
// host name): up to 15 characters are kept in place, in 16 bytes where a
// std::string takes 32; a longer one is kept in a std::string of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nw {

class ShortText {
 public:
  ShortText() = default;
  explicit ShortText(std::string_view text) { Set(text); }
  ShortText(const ShortText& other) { Set(other.View()); }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) Set(other.View());
    return *this;
  }
  ~ShortText() { Free(); }

  std::string_view View() const {
    return Size() == kFar ? std::string_view(*Far()) : std::string_view(bytes_, Size());
  }
  std::string Get() const { return std::string(View()); }
  bool Empty() const { return View().empty(); }

  void Set(std::string_view text) {
    if (text.size() <= kNear) {
      // The text may lie in the string freed here. (An empty view may
      // have no data at all: memcpy is not handed it.)
      char copy[kNear];
      if (!text.empty()) std::memcpy(copy, text.data(), text.size());
      Free();
      if (!text.empty()) std::memcpy(bytes_, copy, text.size());
      SetSize(static_cast<uint8_t>(text.size()));
    } else if (Size() == kFar) {
      Far()->assign(text.data(), text.size());
    } else {
      std::string* far = new std::string(text);
      std::memcpy(bytes_, &far, sizeof far);
      SetSize(kFar);
    }
  }
  void Clear() { Set({}); }

 private:
  static constexpr std::size_t kNear = 15;
  static constexpr uint8_t kFar = 0xFF;  // the size of a text kept apart

  uint8_t Size() const { return static_cast<uint8_t>(bytes_[kNear]); }
  void SetSize(uint8_t size) { bytes_[kNear] = static_cast<char>(size); }
  std::string* Far() const {
    std::string* far = nullptr;
    std::memcpy(&far, bytes_, sizeof far);
    return far;
  }
  void Free() {
    if (Size() == kFar) delete Far();
    SetSize(0);
  }

  // The text's bytes in place, or the address of the string that holds it;
  // the last byte is the size (or kFar).
  alignas(std::string*) char bytes_[kNear + 1] = {};
};

}  // namespace nw
