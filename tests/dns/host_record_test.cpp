// Reading the host record in an answer buffer: a well-formed record gives
// its name, first alias and first address; a record whose pointers, texts,
// lists or address length do not fit the buffer gives empty fields instead
// of reading outside it.
#include "dns/HostRecord.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds a valid host record inside a fixed buffer, changes it case by case and checks which of
// the three decoded fields survive. Record plays the platform's side: it reserves space behind the
// header for texts, addresses and pointer lists, and host() exposes the header so that a case can
// redirect its pointers. Each Damage pairs such a change with the name, alias and address expected
// afterwards. The change has to be made before Decode, which reads the buffer as it stands at that
// moment.
constexpr std::size_t Size = win::MAXGETHOSTSTRUCT;

// A record laid out as the platform lays it: the header, then the texts and
// lists it points to, all inside one buffer.
class Record {
 public:
  // The second alias and the second address are there so that a decoder returning anything but the
  // first entry would be noticed. The inner Text and Bytes calls run before List reserves its
  // slots, so the entries lie ahead of the list that points to them.
  Record() {
    host().h_name = Text("host.nw.test");
    host().h_aliases = List({Text("first.nw.test"), Text("second.nw.test")});
    host().h_addrtype = win::WS_AF_INET;
    host().h_length = 4;
    host().h_addr_list = List({Bytes({127, 1, 2, 3}), Bytes({127, 4, 5, 6})});
  }

  win::HOSTENT& host() { return *reinterpret_cast<win::HOSTENT*>(buffer_); }
  char* At(std::size_t offset) { return buffer_ + offset; }
  // An address near the buffer that is not inside it, made without
  // pointer arithmetic outside the array.
  char* Outside(std::ptrdiff_t fromStart) {
    // The sum is done on unsigned integers, where a negative offset wraps round, so -16 ends up 16
    // bytes before the buffer. The result is only stored for the decoder to judge; the tests never
    // read through it.
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(buffer_) + static_cast<std::uintptr_t>(fromStart));
  }

  char* Text(const std::string& text) {
    char* at = Reserve(text.size() + 1, 1);
    std::memcpy(at, text.c_str(), text.size() + 1);
    return at;
  }
  char* Bytes(const std::vector<unsigned char>& bytes) {
    char* at = Reserve(bytes.size(), 1);
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
  }
  // Works on its own copy of the entries, to which it adds the closing null. The slots are aligned
  // for pointers, since a misaligned list is a damage of its own and must not arise by accident.
  char** List(std::vector<char*> entries) {
    entries.push_back(nullptr);
    auto** at = reinterpret_cast<char**>(Reserve(entries.size() * sizeof(char*), alignof(char*)));
    std::memcpy(at, entries.data(), entries.size() * sizeof(char*));
    return at;
  }
  // Pointer slots from offset to the very end, none of them null.
  char** UnendedListAtEnd(std::size_t offset, char* entry) {
    // With 8-byte pointers, starting at Size - 64 fills eight slots, the last ending exactly at
    // the buffer's end, so a search for the null would have to leave the buffer.
    for (std::size_t at = offset; at + sizeof(char*) <= Size; at += sizeof(char*))
      std::memcpy(buffer_ + at, &entry, sizeof entry);
    return reinterpret_cast<char**>(buffer_ + offset);
  }

  nw::HostRecord Decode(std::size_t length = Size) { return nw::DecodeHostRecord(buffer_, length); }

 private:
  char* Reserve(std::size_t size, std::size_t align) {
    // Rounds the next free offset up to the alignment: 45 with an alignment of 8 becomes (45 + 7)
    // / 8 * 8 = 48. Callers keep the total within Size.
    used_ = (used_ + align - 1) / align * align;
    char* at = buffer_ + used_;
    used_ += size;
    return at;
  }

  // The alignment lets the header be used in place at offset 0 and turns aligned offsets into
  // aligned addresses. The record points into this array, so a copied Record would still refer to
  // the original's bytes.
  alignas(std::max_align_t) char buffer_[Size] = {};
  std::size_t used_ = sizeof(win::HOSTENT);
};

TEST(HostRecord, AWellFormedRecordGivesNameFirstAliasAndFirstAddress) {
  Record r;
  const nw::HostRecord h = r.Decode();
  EXPECT_EQ(h.Name, "host.nw.test");
  EXPECT_EQ(h.Alias, "first.nw.test");
  EXPECT_EQ(h.Address, "127.1.2.3");
}

TEST(HostRecord, TooShortOrMissingBufferGivesNothing) {
  Record r;
  // One byte less than the header is the longest length that must still give nothing. The joined
  // text is empty only if all three fields are.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, sizeof(win::HOSTENT) - 1}) {
    const nw::HostRecord h = r.Decode(length);
    EXPECT_EQ(h.Name + h.Alias + h.Address, "") << length;
  }
  const nw::HostRecord none = nw::DecodeHostRecord(nullptr, Size);
  EXPECT_EQ(none.Name + none.Alias + none.Address, "");
}

struct Damage {
  // Also becomes the test's name, so the texts have to stay distinct once their punctuation is
  // replaced.
  const char* what;
  std::function<void(Record&)> apply;
  std::string name;
  std::string alias;
  std::string address;
};

std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.what; }

class HostRecordDamage : public ::testing::TestWithParam<Damage> {};

// Each case starts from a new, intact record, so an expected N, A or IP shows that the damage did
// not spread to that field.
TEST_P(HostRecordDamage, AffectsOnlyTheFieldItBreaks) {
  Record r;
  GetParam().apply(r);
  const nw::HostRecord h = r.Decode();
  EXPECT_EQ(h.Name, GetParam().name);
  EXPECT_EQ(h.Alias, GetParam().alias);
  EXPECT_EQ(h.Address, GetParam().address);
}

const char* const N = "host.nw.test";
const char* const A = "first.nw.test";
const char* const IP = "127.1.2.3";

INSTANTIATE_TEST_SUITE_P(
    Records, HostRecordDamage,
    ::testing::Values(
        // The name.
        Damage{"null name", [](Record& r) { r.host().h_name = nullptr; }, "", A, IP},
        Damage{"name before the buffer", [](Record& r) { r.host().h_name = r.Outside(-16); }, "",
               A, IP},
        Damage{"name at the buffer's end", [](Record& r) { r.host().h_name = r.Outside(Size); },
               "", A, IP},
        Damage{"name far away", [](Record& r) { r.host().h_name = r.Outside(1 << 20); }, "", A,
               IP},
        Damage{"name whose zero lies past the end",
               [](Record& r) {
                 // Only 40 bytes remain and none is zero, so the text neither ends nor reaches 256
                 // characters; it is refused rather than returned as 40 characters.
                 std::memset(r.At(Size - 40), 'n', 40);
                 r.host().h_name = r.At(Size - 40);
               },
               "", A, IP},
        Damage{"name of 255 characters",
               [](Record& r) { r.host().h_name = r.Text(std::string(255, 'x')); },
               std::string(255, 'x'), A, IP},
        Damage{"name of 256 characters, no zero within 256 bytes",
               [](Record& r) { r.host().h_name = r.Text(std::string(256, 'x')); },
               std::string(256, 'x'), A, IP},
        Damage{"name of 300 characters gives its first 256",
               [](Record& r) { r.host().h_name = r.Text(std::string(256, 'x') + std::string(44, 'y')); },
               std::string(256, 'x'), A, IP},
        Damage{"name without a zero in the buffer's last 256 bytes",
               [](Record& r) {
                 // There is no zero here either, but all 256 bytes lie inside the buffer, so the
                 // length limit is reached just at its end and the name is accepted.
                 std::memset(r.At(Size - 256), 'z', 256);
                 r.host().h_name = r.At(Size - 256);
               },
               std::string(256, 'z'), A, IP},
        Damage{"name whose zero is the buffer's last byte",
               [](Record& r) {
                 // Fills offsets Size - 11 to Size - 2. The zero in the last byte is left from the
                 // buffer's initialisation.
                 std::memset(r.At(Size - 11), 'e', 10);
                 r.host().h_name = r.At(Size - 11);
               },
               std::string(10, 'e'), A, IP},
        Damage{"alias of 300 characters gives its first 256",
               [](Record& r) { r.host().h_aliases = r.List({r.Text(std::string(300, 'a'))}); }, N,
               std::string(256, 'a'), IP},
        // The alias list.
        Damage{"null alias list", [](Record& r) { r.host().h_aliases = nullptr; }, N, "", IP},
        Damage{"empty alias list", [](Record& r) { r.host().h_aliases = r.List({}); }, N, "", IP},
        Damage{"misaligned alias list",
               [](Record& r) {
                 r.host().h_aliases = reinterpret_cast<char**>(r.At(sizeof(win::HOSTENT) + 1));
               },
               N, "", IP},
        Damage{"alias list outside",
               [](Record& r) { r.host().h_aliases = reinterpret_cast<char**>(r.Outside(-64)); },
               N, "", IP},
        Damage{"alias entry outside",
               [](Record& r) { r.host().h_aliases = r.List({r.Outside(Size + 8)}); }, N, "", IP},
        Damage{"alias list without its end inside",
               [](Record& r) {
                 // Every slot holds a usable text, yet no alias is expected: the list's end has to
                 // lie inside the buffer before even its first entry counts.
                 r.host().h_aliases = r.UnendedListAtEnd(Size - 64, r.Text("endless.nw.test"));
               },
               N, "", IP},
        // The address.
        Damage{"address length 0", [](Record& r) { r.host().h_length = 0; }, N, A, ""},
        Damage{"negative address length", [](Record& r) { r.host().h_length = -1; }, N, A, ""},
        Damage{"address length 5", [](Record& r) { r.host().h_length = 5; }, N, A, ""},
        Damage{"address length 16", [](Record& r) { r.host().h_length = 16; }, N, A, ""},
        Damage{"address length 2 copies two bytes", [](Record& r) { r.host().h_length = 2; }, N,
               A, "127.1.0.0"},
        Damage{"null address list", [](Record& r) { r.host().h_addr_list = nullptr; }, N, A, ""},
        Damage{"empty address list", [](Record& r) { r.host().h_addr_list = r.List({}); }, N, A,
               ""},
        Damage{"misaligned address list",
               [](Record& r) {
                 r.host().h_addr_list = reinterpret_cast<char**>(r.At(sizeof(win::HOSTENT) + 4));
               },
               N, A, ""},
        Damage{"address running past the end",
               [](Record& r) { r.host().h_addr_list = r.List({r.At(Size - 3)}); }, N, A, ""},
        Damage{"address in the last four bytes",
               [](Record& r) {
                 // Four bytes from Size - 4 end exactly at the buffer's end and are accepted; from
                 // Size - 3, as in the case before, the fourth would lie outside.
                 std::memcpy(r.At(Size - 4), "\x7f\x09\x08\x07", 4);
                 r.host().h_addr_list = r.List({r.At(Size - 4)});
               },
               N, A, "127.9.8.7"},
        Damage{"address list without its end inside",
               [](Record& r) {
                 r.host().h_addr_list = r.UnendedListAtEnd(Size - 64, r.Bytes({127, 0, 0, 9}));
               },
               N, A, ""},
        Damage{"address 0.0.0.0",
               [](Record& r) { r.host().h_addr_list = r.List({r.Bytes({0, 0, 0, 0})}); }, N, A,
               ""},
        Damage{"everything at once",
               [](Record& r) {
                 r.host().h_name = r.Outside(-1);
                 r.host().h_aliases = reinterpret_cast<char**>(r.Outside(Size));
                 r.host().h_length = 300;
               },
               "", "", ""}),
    [](const auto& testInfo) {
      // GoogleTest takes only letters, digits and underscores here, so "null name" becomes
      // null_name. The cast keeps negative char values away from isalnum, which is undefined for
      // them.
      std::string name;
      for (const char* c = testInfo.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
