// The host-record decoder (dns/HostRecord) on buffers of 0 to 1041 bytes.
//
// Input: two bytes for the buffer's length (taken modulo 1042, so 1039,
// 1040 and 1041 are as near as any other), then the buffer's bytes (zeros
// past the input's end). The record holds native pointers, which random
// bytes would almost never make point into the buffer; so every
// pointer-sized slot of the buffer except the one holding h_addrtype and
// h_length is rewritten before decoding: 0 stays null, a value below 2^16
// becomes the buffer's address plus that value read as a signed 16-bit
// offset (inside, just outside, before the start, misaligned), and any
// other value stays as it is (far outside). The buffer is allocated at
// exactly its length, so the sanitizer sees any read past it.
//
// Checked against a second reading of the same bytes that works on offsets
// into the buffer: the rules of dns/HostRecord.h, written again plainly.
#include "FuzzCheck.h"

#include "dns/HostRecord.h"
#include "platform/win.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr std::size_t kSlot = sizeof(char*);
constexpr std::size_t kLengths = win::MAXGETHOSTSTRUCT + 2;  // 0 ... 1041
// The slot of the two 16-bit fields (and the padding after them).
constexpr std::size_t kFieldsSlot = offsetof(win::HOSTENT, h_addrtype);
static_assert(offsetof(win::HOSTENT, h_length) < kFieldsSlot + kSlot, "both fields share one slot");

uint64_t SlotAt(const char* buffer, std::size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, buffer + offset, kSlot);
  return value;
}

void Relocate(char* buffer, std::size_t length) {
  const auto base = reinterpret_cast<std::uintptr_t>(buffer);
  for (std::size_t offset = 0; offset + kSlot <= length; offset += kSlot) {
    if (offset == kFieldsSlot) continue;
    const uint64_t value = SlotAt(buffer, offset);
    if (value == 0 || value > 0xFFFF) continue;
    const std::uintptr_t pointer = base + static_cast<std::uintptr_t>(static_cast<int16_t>(value));
    std::memcpy(buffer + offset, &pointer, kSlot);
  }
}

// The plain reading: every address is turned into an offset first.
class Plain {
 public:
  Plain(const char* buffer, std::size_t length)
      : buffer_(buffer), base_(reinterpret_cast<std::uintptr_t>(buffer)), length_(length) {}

  // The offset of an address whose `size` bytes all lie inside.
  std::optional<std::size_t> Inside(uint64_t address, std::size_t size) const {
    if (address < base_) return std::nullopt;
    const uint64_t offset = address - base_;
    if (offset > length_ || size > length_ || offset > length_ - size) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  std::string Text(uint64_t address) const {
    const auto offset = Inside(address, 1);
    if (!offset) return "";
    std::string text;
    for (std::size_t i = *offset; i < length_ && i < *offset + nw::HostTextLimit; ++i) {
      if (buffer_[i] == '\0') return text;
      text += buffer_[i];
    }
    return "";  // no zero within reach
  }

  // The first entry of a null-ended list, 0 for an empty one; nothing when
  // a slot before the end is outside or misaligned.
  std::optional<uint64_t> First(uint64_t list) const {
    std::optional<uint64_t> first;
    for (uint64_t slot = list;; slot += kSlot) {
      if (slot % kSlot != 0) return std::nullopt;
      const auto offset = Inside(slot, kSlot);
      if (!offset) return std::nullopt;
      const uint64_t entry = SlotAt(buffer_, *offset);
      if (!first) first = entry;
      if (entry == 0) return first;
    }
  }

  nw::HostRecord Read() const {
    nw::HostRecord r;
    if (length_ < sizeof(win::HOSTENT)) return r;
    r.Name = Text(SlotAt(buffer_, offsetof(win::HOSTENT, h_name)));
    const auto alias = First(SlotAt(buffer_, offsetof(win::HOSTENT, h_aliases)));
    if (alias && *alias != 0) r.Alias = Text(*alias);
    int16_t size = 0;
    std::memcpy(&size, buffer_ + offsetof(win::HOSTENT, h_length), sizeof size);
    const auto address = First(SlotAt(buffer_, offsetof(win::HOSTENT, h_addr_list)));
    if (size >= 1 && size <= 4 && address && *address != 0) {
      if (const auto offset = Inside(*address, static_cast<std::size_t>(size))) {
        unsigned char bytes[4] = {0, 0, 0, 0};
        std::memcpy(bytes, buffer_ + *offset, static_cast<std::size_t>(size));
        if (bytes[0] | bytes[1] | bytes[2] | bytes[3]) {
          r.Address = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                      std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
        }
      }
    }
    return r;
  }

 private:
  const char* buffer_;
  uint64_t base_;
  std::size_t length_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nwfuzz::Input in(data, size);
  const std::size_t length = in.Word() % kLengths;
  const std::string content = in.Take(length);
  std::unique_ptr<char[]> buffer(new char[length]);
  std::memset(buffer.get(), 0, length);
  if (!content.empty()) std::memcpy(buffer.get(), content.data(), content.size());
  Relocate(buffer.get(), length);

  const nw::HostRecord got = nw::DecodeHostRecord(buffer.get(), length);
  const nw::HostRecord want = Plain(buffer.get(), length).Read();
  NW_FUZZ_CHECK(got.Name == want.Name, "length %zu: name \"%s\", expected \"%s\"", length, got.Name.c_str(),
                want.Name.c_str());
  NW_FUZZ_CHECK(got.Alias == want.Alias, "length %zu: alias \"%s\", expected \"%s\"", length,
                got.Alias.c_str(), want.Alias.c_str());
  NW_FUZZ_CHECK(got.Address == want.Address, "length %zu: address \"%s\", expected \"%s\"", length,
                got.Address.c_str(), want.Address.c_str());
  NW_FUZZ_CHECK(got.Name.size() < nw::HostTextLimit && got.Alias.size() < nw::HostTextLimit,
                "a text longer than the limit");
  return 0;
}
