#include "dns/HostRecord.h"

#include "core/Helpers.h"
#include "core/SocketAddress.h"
#include "platform/win.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace nw {

namespace {

// The buffer's extent. Pointers found in the record are handled as plain
// numbers until they are known to lie inside it; only then is anything read.
class Bounds {
 public:
  Bounds(const char* buffer, std::size_t length)
      : buffer_(buffer), base_(reinterpret_cast<std::uintptr_t>(buffer)), length_(length) {}

  // The offset of [address, address + size) when all of it is inside.
  std::optional<std::size_t> Offset(std::uintptr_t address, std::size_t size) const {
    if (address < base_ || address - base_ > length_) return std::nullopt;
    const std::size_t offset = address - base_;
    if (size > length_ - offset) return std::nullopt;
    return offset;
  }

  // The pointer stored at address, when the slot is inside and aligned.
  std::optional<std::uintptr_t> PointerAt(std::uintptr_t address) const {
    if (address % alignof(char*) != 0) return std::nullopt;
    const auto offset = Offset(address, sizeof(char*));
    if (!offset) return std::nullopt;
    char* value;
    std::memcpy(&value, buffer_ + *offset, sizeof value);
    return reinterpret_cast<std::uintptr_t>(value);
  }

  // The text at address up to its zero byte, HostTextLimit bytes at most
  // (a longer text gives its first HostTextLimit bytes); nothing when the
  // buffer ends before either.
  std::optional<std::string> TextAt(std::uintptr_t address) const {
    const auto offset = Offset(address, 1);
    if (!offset) return std::nullopt;
    const char* text = buffer_ + *offset;
    const std::size_t room = std::min(HostTextLimit, length_ - *offset);
    const void* zero = std::memchr(text, 0, room);
    if (zero != nullptr) return std::string(text, static_cast<const char*>(zero));
    if (room < HostTextLimit) return std::nullopt;
    return std::string(text, HostTextLimit);
  }

  const char* Data(std::size_t offset) const { return buffer_ + offset; }

 private:
  const char* buffer_;
  std::uintptr_t base_;
  std::size_t length_;
};

// The first entry of a null-ended list of pointers: 0 for an empty list,
// nothing when a slot lies outside the buffer before the list has ended.
std::optional<std::uintptr_t> FirstEntry(const Bounds& bounds, std::uintptr_t list) {
  std::optional<std::uintptr_t> first;
  for (std::uintptr_t slot = list;; slot += sizeof(char*)) {
    const auto entry = bounds.PointerAt(slot);
    if (!entry) return std::nullopt;
    if (!first) first = entry;
    if (*entry == 0) return first;
  }
}

std::string NameOf(const Bounds& bounds, const win::HOSTENT& host) {
  return bounds.TextAt(reinterpret_cast<std::uintptr_t>(host.h_name)).value_or("");
}

std::string FirstAliasOf(const Bounds& bounds, const win::HOSTENT& host) {
  const auto alias = FirstEntry(bounds, reinterpret_cast<std::uintptr_t>(host.h_aliases));
  if (!alias || *alias == 0) return {};
  return bounds.TextAt(*alias).value_or("");
}

// The first address goes into a 32-bit value, so an address length outside
// 1 to 4 is not an IPv4 address this record can report.
std::string FirstAddressOf(const Bounds& bounds, const win::HOSTENT& host) {
  if (host.h_length < 1 || host.h_length > 4) return {};
  const auto size = static_cast<std::size_t>(host.h_length);
  const auto first = FirstEntry(bounds, reinterpret_cast<std::uintptr_t>(host.h_addr_list));
  if (!first || *first == 0) return {};
  const auto offset = bounds.Offset(*first, size);
  if (!offset) return {};
  uint32_t address = 0;
  std::memcpy(&address, bounds.Data(*offset), size);
  std::string text = AddressToText(address);
  return text == "0.0.0.0" ? std::string() : text;
}

}  // namespace

HostRecord DecodeHostRecord(const char* buffer, std::size_t length) {
  if (buffer == nullptr || length < sizeof(win::HOSTENT)) return {};
  win::HOSTENT host;
  std::memcpy(&host, buffer, sizeof host);
  const Bounds bounds(buffer, length);
  return {NameOf(bounds, host), FirstAliasOf(bounds, host), FirstAddressOf(bounds, host)};
}

namespace {

// The text of a node's socket address, "" when it is not one to report.
std::string AddressOfNode(const Bounds& bounds, const win::ADDRINFOA& node) {
  const bool inet6 = node.ai_family == win::WS_AF_INET6 && node.ai_addrlen == sizeof(win::SOCKADDR_IN6);
  const bool inet = node.ai_family == win::WS_AF_INET && node.ai_addrlen == sizeof(win::SOCKADDR_IN);
  if (!inet && !inet6) return {};
  const auto offset = bounds.Offset(reinterpret_cast<std::uintptr_t>(node.ai_addr), node.ai_addrlen);
  if (!offset) return {};
  SocketAddress a;
  std::memcpy(&a.record, bounds.Data(*offset), node.ai_addrlen);
  if (a.Family() != node.ai_family) return {};
  const std::string text = HostText(a);
  return text == "0.0.0.0" || text == "::" ? std::string() : text;
}

}  // namespace

AddressRecord DecodeAddressRecord(const char* buffer, std::size_t length) {
  AddressRecord record;
  if (buffer == nullptr) return record;
  const Bounds bounds(buffer, length);
  auto at = reinterpret_cast<std::uintptr_t>(buffer);
  at += (alignof(win::ADDRINFOA) - at % alignof(win::ADDRINFOA)) % alignof(win::ADDRINFOA);
  // Each node takes room of its own, so a chain that loops ends here.
  for (std::size_t nodes = 0; at != 0 && nodes < length / sizeof(win::ADDRINFOA); ++nodes) {
    if (at % alignof(win::ADDRINFOA) != 0) break;
    const auto offset = bounds.Offset(at, sizeof(win::ADDRINFOA));
    if (!offset) break;
    win::ADDRINFOA node;
    std::memcpy(&node, bounds.Data(*offset), sizeof node);
    if (nodes == 0 && node.ai_canonname != nullptr)
      record.Name = bounds.TextAt(reinterpret_cast<std::uintptr_t>(node.ai_canonname)).value_or("");
    if (std::string text = AddressOfNode(bounds, node); !text.empty()) record.Addresses.push_back(std::move(text));
    at = reinterpret_cast<std::uintptr_t>(node.ai_next);
  }
  return record;
}

}  // namespace nw
