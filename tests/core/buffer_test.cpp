#include "core/nwBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>

namespace {

using nw::ByteArray;

// The whole content, read out without changing the buffer's order.
ByteArray Drain(nwBuffer& buffer) {
  ByteArray out;
  int32_t len = buffer.StoredBytes();
  buffer.BufferReadOut(out, len);
  return out;
}

TEST(Buffer, ReadsOutFromTheFrontInOrder) {
  nwBuffer buffer;
  buffer.BufferReadIn({1, 2, 3}, 3);
  buffer.BufferReadIn({4, 5}, 2);
  ASSERT_EQ(buffer.StoredBytes(), 5);

  ByteArray out;
  int32_t len = 4;
  buffer.BufferReadOut(out, len);
  EXPECT_EQ(out, (ByteArray{1, 2, 3, 4}));
  EXPECT_EQ(len, 4);
  EXPECT_EQ(buffer.StoredBytes(), 1);
  EXPECT_EQ(Drain(buffer), ByteArray{5});
  EXPECT_EQ(buffer.StoredBytes(), 0);
}

TEST(Buffer, ALargerRequestTakesWhatIsStored) {
  nwBuffer buffer;
  buffer.BufferReadIn({9, 8, 7, 6, 5, 4}, 6);
  ByteArray out;
  int32_t len = 10;
  buffer.BufferReadOut(out, len);
  EXPECT_EQ(out, (ByteArray{9, 8, 7, 6, 5, 4}));
  EXPECT_EQ(len, 6);
  EXPECT_EQ(buffer.StoredBytes(), 0);
}

// An empty buffer, or a request for 0 bytes, hands out an array without
// storage and -1; any other negative request changes nothing at all.
TEST(Buffer, EmptyAndNonPositiveRequests) {
  struct Case {
    ByteArray stored;
    int32_t request;
    ByteArray before;  // what tR holds before the call
    ByteArray expectOut;
    int32_t expectLen;
    int32_t expectLeft;
  };
  const Case cases[] = {
      {{}, 5, {7, 7}, {}, -1, 0},
      {{}, 0, {7}, {}, -1, 0},
      {{}, -1, {7}, {}, -1, 0},
      {{1, 2}, 0, {7}, {}, -1, 2},
      {{1, 2}, -1, {7, 7}, {7, 7}, -1, 2},
      {{1, 2}, -5, {7}, {7}, -5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.stored.size() << ", request " << c.request);
    nwBuffer buffer;
    buffer.BufferReadIn(c.stored, static_cast<int32_t>(c.stored.size()));
    ByteArray out = c.before;
    int32_t len = c.request;
    buffer.BufferReadOut(out, len);
    EXPECT_EQ(out, c.expectOut);
    EXPECT_EQ(len, c.expectLen);
    EXPECT_EQ(buffer.StoredBytes(), c.expectLeft);
  }
}

TEST(Buffer, ReadInTakesAtMostTheCountGiven) {
  struct Case {
    ByteArray block;
    int32_t count;
    ByteArray expect;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 2, {1, 2}},
      {{1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, 100, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, 0, {}},
      {{1, 2, 3, 4}, -1, {}},
      {{1, 2, 3, 4}, INT32_MIN, {}},
      {{}, 3, {}},
      {{5, 0, 0}, 3, {5, 0, 0}},  // zero bytes are data, at the end too
      {{0}, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block.size() << ", count " << c.count);
    nwBuffer buffer;
    buffer.BufferReadIn(c.block, c.count);
    EXPECT_EQ(buffer.StoredBytes(), static_cast<int32_t>(c.expect.size()));
    EXPECT_EQ(Drain(buffer), c.expect);
  }
}

TEST(Buffer, FlushDiscardsEverything) {
  nwBuffer buffer;
  buffer.BufferReadIn({1, 2, 3}, 3);
  ByteArray out;
  int32_t len = 1;
  buffer.BufferReadOut(out, len);
  buffer.Flush();
  EXPECT_EQ(buffer.StoredBytes(), 0);
  len = 1;
  buffer.BufferReadOut(out, len);
  EXPECT_EQ(len, -1);
  EXPECT_TRUE(out.empty());
  buffer.BufferReadIn({4}, 1);
  EXPECT_EQ(Drain(buffer), ByteArray{4});
}

// Many small reads interleaved with appends, the way a connection feeds the
// buffer: the bytes come out in exactly the order they went in, whatever
// the front has been compacted to in between.
TEST(Buffer, InterleavedTrafficKeepsOrder) {
  nwBuffer buffer;
  uint8_t nextIn = 0, nextOut = 0;
  std::size_t total = 0;
  for (int round = 0; round < 2000; ++round) {
    ByteArray block(static_cast<std::size_t>(1 + round % 97));
    for (uint8_t& b : block) b = nextIn++;
    buffer.BufferReadIn(block, static_cast<int32_t>(block.size()));
    total += block.size();

    ByteArray out;
    int32_t len = 1 + (round * 7) % 61;
    const int32_t before = buffer.StoredBytes();
    buffer.BufferReadOut(out, len);
    ASSERT_EQ(len, std::min(1 + (round * 7) % 61, before));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(len));
    for (uint8_t b : out) ASSERT_EQ(b, nextOut++) << "round " << round;
    total -= out.size();
    ASSERT_EQ(buffer.StoredBytes(), static_cast<int32_t>(total));
  }
  for (uint8_t b : Drain(buffer)) ASSERT_EQ(b, nextOut++);
  EXPECT_EQ(nextIn, nextOut);
}

}  // namespace

namespace {

// A block handed over whole (an empty buffer takes its storage) keeps only
// its first BytesLen bytes, as a copied one does; reading everything out
// from the front hands the storage back just as whole.
TEST(Buffer, BlocksHandedOverWholeKeepWhatACopyWouldKeep) {
  struct Case {
    ByteArray block;
    int32_t len;
    ByteArray stored;
  };
  const Case cases[] = {
      {{1, 2, 3, 0}, 3, {1, 2, 3}},  // a received block with its spare zero
      {{1, 2}, 5, {1, 2}},           // a count beyond the block takes all of it
      {{7}, 0, {}},
  };
  for (const Case& c : cases) {
    nwBuffer moved, copied;
    ByteArray block = c.block;
    moved.BufferReadIn(std::move(block), c.len);
    copied.BufferReadIn(c.block, c.len);
    EXPECT_EQ(Drain(moved), c.stored);
    EXPECT_EQ(Drain(copied), c.stored);
    EXPECT_EQ(moved.StoredBytes(), 0);
  }
  // Behind bytes already queued, and after a partial read-out.
  nwBuffer buffer;
  buffer.BufferReadIn(ByteArray{1, 2, 3}, 3);
  buffer.BufferReadIn(ByteArray{4, 5, 0}, 2);
  ByteArray out;
  int32_t len = 1;
  buffer.BufferReadOut(out, len);
  EXPECT_EQ(out, ByteArray{1});
  buffer.BufferReadIn(ByteArray{6}, 1);
  EXPECT_EQ(Drain(buffer), (ByteArray{2, 3, 4, 5, 6}));
}


// A receive's array: n + 1 elements with the last one zero, whether it is
// new (all zero) or storage given back (its old bytes stay until the receive
// overwrites them); storage is reused only for a receive of about its size
// or a bulk one, so that a small read after a large one lets the large
// space go.
TEST(Buffer, ReceiveArraysReuseStorageOfAboutTheirSize) {
  struct Case {
    const char* what;
    std::size_t kept;  // elements of the storage given back
    std::size_t n;
    bool reused;
  };
  const Case cases[] = {
      {"the same size", 4096, 4095, true},
      {"a quarter of it", 1 << 20, (1 << 18) - 1, true},
      {"far smaller", 1 << 20, 99, false},
      {"small storage for a smaller read", 1000, 10, true},
      {"too small for the read", 100, 200, false},
      {"a bulk read far smaller than it", 8 << 20, 100 * 1000, true},
  };
  const auto stale = [](const ByteArray& bytes) { return std::count(bytes.begin(), bytes.end(), 0xFF); };
  for (const Case& c : cases) {
    nwBuffer buffer;
    buffer.Recycle(ByteArray(c.kept, 0xFF));
    const ByteArray bytes = buffer.ReceiveArray(c.n);
    EXPECT_EQ(bytes.size(), c.n + 1) << c.what;
    EXPECT_EQ(bytes[c.n], 0) << c.what;
    EXPECT_EQ(stale(bytes), c.reused ? static_cast<std::ptrdiff_t>(c.n) : 0) << c.what;
  }
  // Let go at a close: the next array is new.
  nwBuffer buffer;
  buffer.Recycle(ByteArray(64, 0xFF));
  buffer.DropSpare();
  EXPECT_EQ(stale(buffer.ReceiveArray(63)), 0);
}

// Storage a fetch gave back as the room of the empty queue: the blocks read
// in after it, shorter or longer, come out exactly, with none of its old
// bytes; bytes already queued stay as they are; and storage too large for
// a room is kept for a receive instead.
TEST(Buffer, StorageKeptAsTheQueuesRoomHoldsOnlyWhatIsReadIn) {
  const auto stale = [](const ByteArray& bytes) { return std::count(bytes.begin(), bytes.end(), 0xFF); };
  nwBuffer buffer;
  for (const std::size_t size : {64u, 10u, 64u, 300u, 1u}) {
    buffer.KeepRoom(ByteArray(128, 0xFF));
    ByteArray block(size);
    std::iota(block.begin(), block.end(), uint8_t{1});
    ASSERT_TRUE(buffer.BufferReadIn(block, static_cast<int32_t>(size)));
    EXPECT_EQ(Drain(buffer), block) << size;
  }
  buffer.BufferReadIn(ByteArray{1, 2, 3}, 3);
  buffer.KeepRoom(ByteArray(128, 0xFF));
  buffer.BufferReadIn(ByteArray{4}, 1);
  EXPECT_EQ(Drain(buffer), (ByteArray{1, 2, 3, 4}));

  struct Case {
    std::size_t kept;
    bool servesAReceive;
  };
  for (const Case c : {Case{64, false}, Case{1 << 20, true}}) {
    nwBuffer fresh;
    fresh.KeepRoom(ByteArray(c.kept, 0xFF));
    const std::size_t n = c.kept - 1;
    EXPECT_EQ(stale(fresh.ReceiveArray(n)), c.servesAReceive ? static_cast<std::ptrdiff_t>(n) : 0) << c.kept;
  }
}

// wsGetData of a datagram object keeps the array it gave back as the room
// of the next datagram: each fetch, as bytes or as text, has only its own.
TEST(Buffer, FetchesThatKeepTheRoomHandOutEachBlockAlone) {
  nwBuffer buffer;
  nw::Variant bytes = ByteArray(200, 0xFF);
  nw::Variant text = std::string();
  const std::string blocks[] = {"a longer first block", "short", "the last one, longest of all"};
  for (const std::string& block : blocks) {
    const ByteArray in(block.begin(), block.end());  // copied in, as a received datagram is
    buffer.BufferReadIn(in, static_cast<int32_t>(in.size()));
    int32_t maxLen = -1;
    nw::GetBufferedData(buffer, bytes, maxLen, /*keepRoom=*/true);
    EXPECT_EQ(std::get<ByteArray>(bytes), in);
    EXPECT_EQ(maxLen, static_cast<int32_t>(in.size()));
    buffer.BufferReadIn(in, static_cast<int32_t>(in.size()));
    maxLen = -1;
    nw::GetBufferedData(buffer, text, maxLen, /*keepRoom=*/true);
    EXPECT_EQ(std::get<std::string>(text), block);
    EXPECT_EQ(buffer.StoredBytes(), 0);
  }
}
}  // namespace
