// The byte counters past the 32-bit signed range: a counter that would pass
// it becomes 0 and counts on from there. Some 32,800 of the largest
// datagrams move 2 GiB, one at a time between two objects.
#include "UdpTestSupport.h"

using namespace nwtest;

TEST(UdpCounters, BothCountersBecomeZeroInsteadOfPassingTheRange) {
  constexpr int32_t kLargest = 65507;
  auto sender = nwUDP::New();
  auto receiver = nwUDP::New();
  receiver->UseBuffer(false);
  receiver->wsBind();
  sender->wsBind();
  sender->RemoteHost("127.0.0.1");
  sender->RemotePort(receiver->LocalPort());
  sender->UseByteCounting(true);
  receiver->UseByteCounting(true);
  int received = 0;
  auto sub = receiver->RawDataStream.Connect(
      [&](nw::ByteArray&, int32_t& amount, std::string&, int32_t&) { received += amount == kLargest; });
  const nw::Variant datagram = nw::ByteArray(kLargest, 0x5A);

  // What the counters must read: the same sums, with the same rule.
  int64_t expected = 0;
  bool wrapped = false;
  for (int sent = 1; !wrapped || expected < 3 * kLargest; ++sent) {
    sender->wsSendData(datagram);
    ASSERT_TRUE(PumpUntil([&] { return received == sent; })) << "datagram " << sent << " lost";
    const int64_t sum = expected + kLargest;
    wrapped = wrapped || sum > INT32_MAX;
    expected = sum > INT32_MAX ? 0 : sum;
    ASSERT_EQ(sender->BytesSent(), expected) << "after " << sent;
    ASSERT_EQ(receiver->BytesReceived(), expected) << "after " << sent;
  }
  EXPECT_EQ(sender->BytesReceived(), 0);
  EXPECT_EQ(receiver->BytesSent(), 0);
}
