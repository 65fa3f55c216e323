// The address-record decoder (dns/HostRecord's DecodeAddressRecord) on
// buffers of 0 to 2049 bytes, two ways, chosen by the first byte:
//
// - even: a record of random bytes. The nodes hold native pointers, which
//   random bytes would almost never make point into the buffer; so in each
//   node-sized step of the buffer the three pointer slots (name, address,
//   next) are rewritten: 0 stays null, a value below 2^16 becomes the
//   buffer's address plus that value read as a signed 16-bit offset
//   (inside, just outside, before the start, misaligned), any other value
//   stays (far outside). The buffer is allocated at exactly its length, so
//   the sanitizer sees any read past it; the result must keep the rules of
//   dns/HostRecord.h: a name of at most 256 bytes, no more addresses than
//   nodes fit, each one an address text the platform reads back.
// - odd: an answer built from the input (a name, up to 40 addresses of
//   either family) and laid out by the platform's packer: read back, it
//   must give that name and those addresses, in order, as text.
#include "FuzzCheck.h"

#include "dns/HostRecord.h"
#include "platform/host_record.h"
#include "platform/win.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kNode = sizeof(win::ADDRINFOA);
constexpr std::size_t kSlot = sizeof(char*);
constexpr std::size_t kLengths = 2050;  // 0 ... 2049
constexpr std::size_t kPointerSlots[] = {offsetof(win::ADDRINFOA, ai_canonname), offsetof(win::ADDRINFOA, ai_addr),
                                         offsetof(win::ADDRINFOA, ai_next)};

void Relocate(char* buffer, std::size_t length) {
  const auto base = reinterpret_cast<std::uintptr_t>(buffer);
  for (std::size_t node = 0; node + kNode <= length; node += kNode) {
    for (const std::size_t slot : kPointerSlots) {
      uint64_t value = 0;
      std::memcpy(&value, buffer + node + slot, kSlot);
      if (value == 0 || value > 0xFFFF) continue;
      const std::uintptr_t pointer = base + static_cast<std::uintptr_t>(static_cast<int16_t>(value));
      std::memcpy(buffer + node + slot, &pointer, kSlot);
    }
  }
}

bool IsAddressText(const std::string& text) {
  uint8_t bytes[16];
  return win::inet_pton(win::WS_AF_INET6, text.c_str(), bytes) == 1 ||
         win::inet_pton(win::WS_AF_INET, text.c_str(), bytes) == 1;
}

void RandomRecord(nwfuzz::Input& in) {
  const std::size_t length = in.Word() % kLengths;
  const auto buffer = std::make_unique<char[]>(length);
  const std::string bytes = in.Take(length);
  std::memset(buffer.get(), 0, length);
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  Relocate(buffer.get(), length);
  const nw::AddressRecord got = nw::DecodeAddressRecord(buffer.get(), length);
  NW_FUZZ_CHECK(got.Name.size() <= nw::HostTextLimit, "name of %zu bytes", got.Name.size());
  NW_FUZZ_CHECK(got.Addresses.size() <= length / kNode, "%zu addresses in %zu bytes", got.Addresses.size(), length);
  for (const std::string& a : got.Addresses) NW_FUZZ_CHECK(IsAddressText(a), "address '%s'", a.c_str());
}

std::string Expected(const win::detail::AddressAnswer::Address& a) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  const bool mapped = a.family == win::WS_AF_INET6 && std::memcmp(a.bytes, kMapped, sizeof kMapped) == 0;
  const bool inet6 = a.family == win::WS_AF_INET6 && !mapped;
  char text[win::WS_INET6_ADDRSTRLEN];
  win::inet_ntop(inet6 ? win::WS_AF_INET6 : win::WS_AF_INET, mapped ? a.bytes + 12 : a.bytes, text, sizeof text);
  const std::string t = text;
  return t == "0.0.0.0" || t == "::" ? std::string() : t;
}

void PackedRecord(nwfuzz::Input& in) {
  win::detail::AddressAnswer answer;
  answer.name = in.Take(in.Byte() % 64);
  answer.name = answer.name.substr(0, answer.name.find('\0'));
  const int count = 1 + in.Byte() % 40;
  for (int i = 0; i < count; ++i) {
    win::detail::AddressAnswer::Address a;
    const uint8_t kind = in.Byte();
    a.family = kind & 1 ? win::WS_AF_INET6 : win::WS_AF_INET;
    const std::string bytes = in.Take(a.family == win::WS_AF_INET6 ? 16 : 4);
    std::memcpy(a.bytes, bytes.data(), bytes.size());
    // Some mapped ones, which read as IPv4.
    if ((kind & 3) == 3) std::memcpy(a.bytes, "\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12);
    answer.addresses.push_back(a);
  }
  const std::size_t needed = win::detail::PackAddressRecord(answer, nullptr, 0);
  const auto buffer = std::make_unique<char[]>(needed);
  NW_FUZZ_CHECK(win::detail::PackAddressRecord(answer, buffer.get(), needed) == needed, "needed %zu", needed);
  const nw::AddressRecord got = nw::DecodeAddressRecord(buffer.get(), needed);
  NW_FUZZ_CHECK(got.Name == answer.name.substr(0, nw::HostTextLimit), "name '%s'", got.Name.c_str());
  std::size_t next = 0;
  for (const auto& a : answer.addresses) {
    const std::string text = Expected(a);
    if (text.empty()) continue;
    NW_FUZZ_CHECK(next < got.Addresses.size() && got.Addresses[next] == text, "address %zu: '%s'", next,
                  text.c_str());
    ++next;
  }
  NW_FUZZ_CHECK(next == got.Addresses.size(), "%zu addresses, %zu expected", got.Addresses.size(), next);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  nwfuzz::Input in(data, size);
  if (in.Byte() % 2 == 0) {
    RandomRecord(in);
  } else {
    PackedRecord(in);
  }
  return 0;
}
