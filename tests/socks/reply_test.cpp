// The reply unit alone: how long a reply is by its first bytes, gathering
// across pieces, and field decoding that never reads past the bytes.
#include "socks/Reply.h"

#include <gtest/gtest.h>

using nw::ByteArray;
using namespace nw::socks;

namespace {

TEST(ReplyLength, BySocks5AddressType) {
  const struct {
    ByteArray first;
    std::size_t length;
  } rows[] = {
      {{}, 4},
      {{5, 0, 0}, 4},
      {{5, 0, 0, 1}, 10},
      {{5, 0, 0, 4}, 22},
      {{5, 0, 0, 3}, 5},         // the name's length byte tells the rest
      {{5, 0, 0, 3, 0}, 7},
      {{5, 0, 0, 3, 255}, 262},
      {{5, 0, 0, 9}, 4},         // an unknown type: nothing behind the header
  };
  for (const auto& row : rows) EXPECT_EQ(ReplyLength(ReplyKind::Socks5, row.first), row.length);
  EXPECT_EQ(ReplyLength(ReplyKind::Selection, {}), 2u);
  EXPECT_EQ(ReplyLength(ReplyKind::Status, {1}), 2u);
  EXPECT_EQ(ReplyLength(ReplyKind::Socks4, {0, 90}), 8u);
}

TEST(ReplyAssembler, TakesOnlyWhatTheReplyNeeds) {
  ReplyAssembler reply;
  reply.Expect(ReplyKind::Socks5);
  reply.Append({5, 0});
  EXPECT_EQ(reply.Missing(), 2u);
  reply.Append({0, 3, 2, 'a'});  // the name's length shows on the way
  EXPECT_EQ(reply.Missing(), 3u);
  reply.Append({'b', 0, 80, 'x', 'y'});  // the data behind is not taken
  ASSERT_TRUE(reply.Complete());
  EXPECT_EQ(reply.Take(), (ByteArray{5, 0, 0, 3, 2, 'a', 'b', 0, 80}));
  EXPECT_TRUE(reply.Empty());

  reply.Append({5});
  reply.Expect(ReplyKind::Socks4);  // another kind starts again
  EXPECT_EQ(reply.Missing(), 8u);
}

TEST(DecodeSocks5, Fields) {
  const Socks5Reply v4 = DecodeSocks5({5, 0, 0, 1, 10, 0, 0, 7, 156, 64});
  EXPECT_TRUE(v4.complete);
  EXPECT_EQ(v4.address, "10.0.0.7");
  EXPECT_EQ(v4.port, 40000);
  const Socks5Reply v6 =
      DecodeSocks5({5, 0, 0, 4, 0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 80});
  EXPECT_TRUE(v6.complete);
  EXPECT_EQ(v6.address, "2001:db8::5");
  EXPECT_EQ(v6.port, 80);
  const Socks5Reply mapped =
      DecodeSocks5({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 7, 1, 0});
  EXPECT_EQ(mapped.address, "10.0.0.7");
  const Socks5Reply named = DecodeSocks5({5, 0, 0, 3, 1, 'h', 0, 80});
  EXPECT_TRUE(named.complete);
  EXPECT_EQ(named.address, "");
  EXPECT_EQ(named.port, 80);
  // Short or of an unknown type: nothing read beyond what is there.
  for (const ByteArray& r : {ByteArray{}, ByteArray{5}, ByteArray{5, 0, 0, 1, 10, 0, 0, 7, 156},
                             ByteArray{5, 0, 0, 3, 9, 'a'}, ByteArray{5, 0, 0, 7},
                             ByteArray{5, 0, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}}) {
    const Socks5Reply d = DecodeSocks5(r);
    EXPECT_FALSE(d.complete);
    EXPECT_EQ(d.port, -1);
  }
}

TEST(DecodeSocks4, Fields) {
  const Socks4Reply r = DecodeSocks4({0, 90, 156, 64, 127, 0, 0, 1});
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.code, 90);
  EXPECT_EQ(r.port, 40000);
  EXPECT_EQ(r.address, "127.0.0.1");
  EXPECT_FALSE(DecodeSocks4({0, 90, 1}).complete);
  EXPECT_FALSE(DecodeSocks4({0, 90, 1, 2, 3, 4, 5, 6, 7}).complete);
}

}  // namespace
