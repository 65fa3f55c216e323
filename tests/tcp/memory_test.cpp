// Received bytes when memory runs short: what the buffer refuses, or a read
// ahead has no memory to keep, is reported and not counted, a read that
// cannot get its full array reads less instead of nothing (also for the
// last reads at the peer's reset), and the bytes buffered at a close are
// handed over whole.
#include "TcpTestSupport.h"

#include "core/nwBuffer.h"
#include "support/FailingAllocation.h"

#include <sys/ioctl.h>
#include <linux/sockios.h>

#include <thread>

using namespace nwtest;

namespace {

// The events these tests look at, recorded with allocation failures paused
// (the recording is the test's, not the library's).
class Record {
 public:
  explicit Record(nwTCP& tcp) {
    subs_.push_back(tcp.Error.Connect([this](int32_t& number, std::string&) {
      FailAllocations::Pause pause;
      events.push_back("Error(" + std::to_string(number) + ")");
      if (keepSocket) number = 0;
    }));
    subs_.push_back(tcp.StateChange.Connect([this](nwTCPState& to, nwTCPState& from) {
      FailAllocations::Pause pause;
      events.push_back("StateChange(" + std::to_string(to) + "," + std::to_string(from) + ")");
    }));
    subs_.push_back(tcp.DataArrival.Connect([this](int32_t&) {
      FailAllocations::Pause pause;
      events.push_back("DataArrival");
    }));
    subs_.push_back(tcp.RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      FailAllocations::Pause pause;
      data += Bytes(bytes, static_cast<std::size_t>(amount));
    }));
    subs_.push_back(tcp.DataUnRead.Connect([this](nw::ByteArray& bytes, int32_t& amount) {
      FailAllocations::Pause pause;
      ASSERT_GE(bytes.size(), static_cast<std::size_t>(amount));
      unread += Bytes(bytes, static_cast<std::size_t>(amount));
    }));
  }

  bool Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  bool Await(const std::string& event, std::chrono::milliseconds limit = 3s) {
    return PumpUntil([&] { return Has(event); }, limit);
  }

  Seq events;
  std::string data;
  std::string unread;
  bool keepSocket = false;

 private:
  std::vector<nw::Subscription> subs_;
};

// Waits until the kernel has delivered all the peer sent (its send queue is
// empty), without running the loop, so the object has read nothing yet.
bool Delivered(const Fd& peer) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    int queued = -1;
    if (::ioctl(peer.get(), SIOCOUTQ, &queued) == 0 && queued == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

class ShortOfMemory : public ConnectedClient {
 protected:
  void SetUp() override {
    ConnectedClient::SetUp();
    Connect();
    // Room for a whole block in the object's socket (its stored options
    // make the buffer small), so that it waits there before any read.
    const int room = 1 << 20;
    ::setsockopt(tcp->SocketHandle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    log.reset();
    record = std::make_unique<Record>(*tcp);
  }
  std::unique_ptr<Record> record;
};

constexpr std::size_t kBlock = 60000;
constexpr std::size_t kTooLarge = 40000;

}  // namespace

TEST(BufferShortOfMemory, ARefusedBlockIsToldAndTheBufferStaysAsItWas) {
  nwBuffer buffer;
  ASSERT_TRUE(buffer.BufferReadIn({1, 2, 3}, 3));
  const nw::ByteArray block(kBlock, 7);
  {
    FailAllocations fail(kTooLarge);
    EXPECT_FALSE(buffer.BufferReadIn(block, static_cast<int32_t>(block.size())));
    EXPECT_EQ(fail.Failed(), 1);
  }
  EXPECT_EQ(buffer.StoredBytes(), 3);
  EXPECT_TRUE(buffer.BufferReadIn(block, static_cast<int32_t>(block.size())));
  EXPECT_EQ(buffer.StoredBytes(), static_cast<int32_t>(3 + kBlock));
}

namespace {

// Bytes the owner has not fetched yet, so that the buffer must grow for the
// next block (an empty buffer takes a block's array as it is).
void LeaveUnfetched(nwTCP& tcp, Record& record, const Fd& peer) {
  tcp.UseByteCounting(true);
  ASSERT_TRUE(SendAll(peer, "first"));
  ASSERT_TRUE(PumpUntil([&] { return tcp.BytesReceived() == 5; }));
  record.events.clear();
}

}  // namespace

// The read-ahead's array and the read's own are let through, the buffer's
// room for the block is not: the block is gone from the socket, so it is
// told, and not counted.
TEST_F(ShortOfMemory, BytesTheBufferRefusesAreAnErrorThatClosesAndAreNotCounted) {
  LeaveUnfetched(*tcp, *record, peer);
  ASSERT_TRUE(SendAll(peer, Pattern(kBlock, 1)));
  ASSERT_TRUE(Delivered(peer));
  {
    FailAllocations fail(kTooLarge, /*spare=*/2);
    ASSERT_TRUE(record->Await("Error(10055)"));
    EXPECT_EQ(fail.Failed(), 1);
  }
  // As a fatal receive error: a silent close, and DataArrival still follows.
  EXPECT_EQ(record->events, (Seq{"Error(10055)", "StateChange(0,7)", "DataArrival"}));
  EXPECT_EQ(tcp->LastErrorCode(), 10055);
  EXPECT_TRUE(AwaitPeerClose(peer));
}

TEST_F(ShortOfMemory, AnErrorHandlerThatKeepsTheSocketSeesOnlyWhatItCanFetchCounted) {
  LeaveUnfetched(*tcp, *record, peer);
  record->keepSocket = true;
  ASSERT_TRUE(SendAll(peer, Pattern(kBlock, 2)));
  ASSERT_TRUE(Delivered(peer));
  {
    FailAllocations fail(kTooLarge, /*spare=*/2);
    ASSERT_TRUE(record->Await("DataArrival"));
  }
  EXPECT_EQ(record->events, (Seq{"Error(10055)", "DataArrival"}));
  EXPECT_EQ(tcp->BytesReceived(), 5);
  ASSERT_TRUE(SendAll(peer, "after"));
  ASSERT_TRUE(PumpUntil([&] { return tcp->BytesReceived() == 10; }));
  nw::Variant text = std::string();
  tcp->wsGetData(text);
  EXPECT_EQ(std::get<std::string>(text), "firstafter");
}

// No memory to keep what a read ahead took from the kernel: the read that
// follows fails in its place, as when the buffer refuses the bytes.
TEST_F(ShortOfMemory, BytesReadAheadWithoutMemoryToKeepThemAreAnErrorThatCloses) {
  ASSERT_TRUE(SendAll(peer, Pattern(kBlock, 5)));
  ASSERT_TRUE(Delivered(peer));
  {
    FailAllocations fail(kTooLarge);
    ASSERT_TRUE(record->Await("DataArrival"));
    EXPECT_GE(fail.Failed(), 1);
  }
  EXPECT_EQ(record->events, (Seq{"Error(10055)", "StateChange(0,7)", "DataArrival"}));
  EXPECT_EQ(tcp->LastErrorCode(), 10055);
  EXPECT_TRUE(AwaitPeerClose(peer));
}

// No array for all that waits: the reads get smaller rather than stop, so
// everything the peer sent before its reset still arrives, then the reset.
TEST_F(ShortOfMemory, ReadsGetSmallerSoNothingIsLeftBehindAtTheReset) {
  tcp->UseBuffer(false);
  record->data.reserve(2 * kBlock);
  const std::string block = Pattern(kBlock, 3);
  ASSERT_TRUE(SendAll(peer, block));
  ASSERT_TRUE(Delivered(peer));
  Reset(peer);
  {
    FailAllocations fail(kTooLarge);
    ASSERT_TRUE(record->Await("Error(10054)"));
    EXPECT_GE(fail.Failed(), 1);
  }
  EXPECT_EQ(record->data.size(), block.size());
  EXPECT_TRUE(record->data == block);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
}

// Buffered bytes at the close reach DataUnRead whole, with no copy to fail,
// also when the owner has fetched the first of them (so that the rest no
// longer starts the buffer's storage). The parameter: the bytes fetched.
class HandOverShortOfMemory : public ShortOfMemory, public ::testing::WithParamInterface<int32_t> {};

TEST_P(HandOverShortOfMemory, TheBytesBufferedAtTheCloseAreHandedOverWhole) {
  const std::string block = Pattern(kBlock, 4);
  const int32_t fetched = GetParam();
  record->unread.reserve(2 * kBlock);
  tcp->UseByteCounting(true);
  ASSERT_TRUE(SendAll(peer, block));
  ASSERT_TRUE(PumpUntil([&] { return tcp->BytesReceived() == static_cast<int32_t>(kBlock); }));
  if (fetched > 0) {
    nw::Variant first = std::string();
    int32_t maxLen = fetched;
    tcp->wsGetData(first, maxLen);
    ASSERT_EQ(std::get<std::string>(first), block.substr(0, static_cast<std::size_t>(fetched)));
  }
  {
    FailAllocations fail(kTooLarge);
    tcp->wsClose();
  }
  EXPECT_EQ(record->unread.size(), block.size() - static_cast<std::size_t>(fetched));
  EXPECT_TRUE(record->unread == block.substr(static_cast<std::size_t>(fetched)));
}

INSTANTIATE_TEST_SUITE_P(Fetched, HandOverShortOfMemory, ::testing::Values(0, 100));
