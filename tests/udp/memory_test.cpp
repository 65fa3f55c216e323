// Received datagrams when memory runs short: one the buffer refuses, and
// one there is no array for, are reported as 10055 and not counted; one the
// platform cannot keep when it reads ahead fails its receive (10040); and
// the datagrams behind each of them still come. (The first large
// allocation for a datagram is the platform's read-ahead, the second the
// object's array, the third the buffer's room.)
#include "UdpTestSupport.h"

#include "support/FailingAllocation.h"

using namespace nwtest;

namespace {

constexpr std::size_t kDatagram = 50000;
constexpr std::size_t kTooLarge = 40000;

class UdpShortOfMemory : public UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    udp->UseByteCounting(true);
    Bind();
    // Room for the large datagram (the stored options make the buffer small).
    const int room = 1 << 20;
    ::setsockopt(udp->SocketHandle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    keep = udp->Error.Connect([](int32_t& number, std::string&) { number = 0; });
  }

  // The large datagram while allocations fail, told with `error`.
  void SendLarge(const FailAllocations& fail, const std::string& error = "Error(10055)") {
    ASSERT_TRUE(peer.SendTo(large, BoundPort()));
    ASSERT_TRUE(log->Await(error, 3s));
    EXPECT_GE(fail.Failed(), 1);
  }

  Peer peer;
  const std::string large = std::string(kDatagram, 'x');  // made before allocations fail
  nw::Subscription keep;  // the socket stays, to show what comes after
};

}  // namespace

TEST_F(UdpShortOfMemory, ADatagramTheBufferRefusesIsToldAndNotCounted) {
  {
    FailAllocations fail(kTooLarge, /*spare=*/2);  // the read-ahead and the array, not the buffer's room
    SendLarge(fail);
  }
  EXPECT_EQ(udp->BytesReceived(), 0);
  EXPECT_EQ(udp->LastErrorCode(), 10055);
  ASSERT_TRUE(peer.SendTo("tail", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(4)"));
  EXPECT_EQ(udp->BytesReceived(), 4);
  nw::Variant data = std::string();
  udp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "tail");
}

TEST_F(UdpShortOfMemory, ADatagramWithoutAnArrayIsDroppedAndThoseBehindItCome) {
  udp->UseBuffer(false);
  {
    FailAllocations fail(kTooLarge, /*spare=*/1);  // the read-ahead, not the array
    SendLarge(fail);
  }
  ASSERT_TRUE(peer.SendTo("tail", BoundPort()));
  ASSERT_TRUE(log->Await("RawDataStream(4)"));
  EXPECT_EQ(log->raw.size(), 1u);
  EXPECT_EQ(udp->BytesReceived(), 4);
}

TEST_F(UdpShortOfMemory, ADatagramThePlatformCannotKeepFailsItsReceiveAndThoseBehindItCome) {
  {
    FailAllocations fail(kTooLarge);
    SendLarge(fail, "Error(10040)");
  }
  ASSERT_TRUE(peer.SendTo("tail", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(4)"));
  EXPECT_EQ(udp->BytesReceived(), 4);
}

// Without a handler that keeps it, the socket closes as at any failed receive.
TEST_F(UdpTest, ADatagramThatCannotBeKeptIsFatalLikeAFailedReceive) {
  Bind();
  const int room = 1 << 20;
  ::setsockopt(udp->SocketHandle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  Peer peer;
  const std::string large(kDatagram, 'x');
  FailAllocations fail(kTooLarge, /*spare=*/1);
  ASSERT_TRUE(peer.SendTo(large, BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(50000)", 3s));
  // As after a failed receive, the read notice's DataArrival still follows.
  EXPECT_EQ(log->events, (Seq{"Error(10055)", "StateChange(1,2)", "DataArrival(50000)"}));
}
