// Receiving: one datagram per read notification, buffered or handed out
// with its sender, wsGetData's forms, datagrams without bytes, a flood, and
// an ICMP report that must not end reception.
#include "UdpTestSupport.h"

#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "support/GetDataCases.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

using namespace nwtest;

TEST_F(UdpTest, BufferedDatagramsAreAnnouncedOneByOneAndTakenTogether) {
  Bind();
  Peer peer("127.0.0.3");
  ASSERT_TRUE(peer.SendTo("abc", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(3)"));
  ASSERT_TRUE(peer.SendTo("defg", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(4)"));
  EXPECT_EQ(log->events, (Seq{"DataArrival(3)", "DataArrival(4)"}));
  EXPECT_EQ(udp->IsReadAble(), nw::Boolean(true));
  EXPECT_EQ(udp->RemoteHost(), "127.0.0.3");
  EXPECT_EQ(udp->RemoteHostIP(), "127.0.0.3");
  EXPECT_EQ(udp->RemotePort(), "") << "the sender's port is not kept";
  nw::Variant data = std::string();
  int32_t maxLen = -1;
  udp->wsGetData(data, maxLen);
  EXPECT_EQ(std::get<std::string>(data), "abcdefg");
  EXPECT_EQ(maxLen, 7);
  udp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "");
}

TEST_F(UdpTest, RawDatagramsComeWithASpareZeroAndTheirSender) {
  udp->UseBuffer(false);
  Bind();
  Peer peer("127.0.0.3");
  ASSERT_TRUE(peer.SendTo("hello", BoundPort()));
  ASSERT_TRUE(log->Await("RawDataStream(5)"));
  ASSERT_EQ(log->raw.size(), 1u);
  EXPECT_EQ(log->raw[0].bytes, (nw::ByteArray{'h', 'e', 'l', 'l', 'o', 0}));
  EXPECT_EQ(log->raw[0].ip, "127.0.0.3");
  EXPECT_EQ(log->raw[0].port, peer.Port());
  EXPECT_EQ(udp->RemoteHost(), "127.0.0.3");
  EXPECT_EQ(udp->RemoteHostIP(), "127.0.0.3");
  EXPECT_FALSE(log->Has("DataArrival(5)"));

  // Another sender on another address; ports above 32767 read unsigned.
  Peer other("127.0.0.4");
  ASSERT_TRUE(other.SendTo(std::string("\0\xFF", 2), BoundPort()));
  ASSERT_TRUE(log->Await("RawDataStream(2)"));
  EXPECT_EQ(log->raw[1].bytes, (nw::ByteArray{0, 0xFF, 0}));
  EXPECT_EQ(log->raw[1].ip, "127.0.0.4");
  EXPECT_EQ(log->raw[1].port, other.Port());
  EXPECT_EQ(udp->RemoteHost(), "127.0.0.4");
}

TEST_F(UdpTest, TheReceiveStyleIsChosenAtEachDatagram) {
  Bind();
  Peer peer;
  ASSERT_TRUE(peer.SendTo("one", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(3)"));
  udp->UseBuffer(false);
  ASSERT_TRUE(peer.SendTo("two!", BoundPort()));
  ASSERT_TRUE(log->Await("RawDataStream(4)"));
  nw::Variant data = std::string();
  udp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "one");
}

TEST_F(UdpTest, ByteCountingCountsReceivedBytesWhenOn) {
  Bind();
  Peer peer;
  ASSERT_TRUE(peer.SendTo("12345", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  EXPECT_EQ(udp->BytesReceived(), 0);
  udp->UseByteCounting(true);
  ASSERT_TRUE(peer.SendTo("1234567", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(7)"));
  EXPECT_EQ(udp->BytesReceived(), 7);
}

// A datagram without bytes reads as nothing waiting; it is taken and
// dropped, and what follows it is read.
TEST_F(UdpTest, ADatagramWithoutBytesIsDroppedAndReceivingGoesOn) {
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "raw");
    udp->UseBuffer(buffered);
    Bind();
    Peer peer;
    ASSERT_TRUE(peer.SendTo("", BoundPort()));
    ASSERT_TRUE(peer.SendTo("", BoundPort()));
    ASSERT_TRUE(peer.SendTo("abc", BoundPort()));
    ASSERT_TRUE(peer.SendTo("", BoundPort()));
    ASSERT_TRUE(peer.SendTo("defg", BoundPort()));
    const std::string last = buffered ? "DataArrival(4)" : "RawDataStream(4)";
    ASSERT_TRUE(log->Await(last));
    PumpFor(50ms);
    if (buffered) {
      EXPECT_EQ(log->events, (Seq{"DataArrival(3)", "DataArrival(4)"}));
      nw::Variant data = std::string();
      udp->wsGetData(data);
      EXPECT_EQ(std::get<std::string>(data), "abcdefg");
    } else {
      EXPECT_EQ(log->events, (Seq{"RawDataStream(3)", "RawDataStream(4)"}));
    }
    EXPECT_EQ(log->state, sckUDPListening);
  }
}

// A read notice that finds nothing waiting reads nothing: the socket counts
// as readable, nothing is reported, and what comes later is read.
TEST_F(UdpTest, AReadNoticeWithNothingWaitingReadsNothing) {
  Bind();
  ASSERT_EQ(udp->IsReadAble(), nw::Boolean(false));
  ASSERT_TRUE(win::PostMessageA(nw::NotifyHandle(), nw::kUdpSocketMessage, udp->SocketHandle(), win::FD_READ));
  EXPECT_TRUE(PumpUntil([&] { return bool(udp->IsReadAble()); }));
  PumpFor(50ms);
  EXPECT_EQ(udp->IsReadAble(), nw::Boolean(true));
  EXPECT_TRUE(log->events.empty());
  Peer peer;
  ASSERT_TRUE(peer.SendTo("abc", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(3)"));
  EXPECT_EQ(log->state, sckUDPListening);
}

// ---------------------------------------------------------------- wsGetData --


class GetData : public UdpTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetData, TakesWhatTheVariableAndMaxLenAskFor) {
  const GetCase& c = GetParam();
  Bind();
  Peer peer;
  ASSERT_TRUE(peer.SendTo("hello", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  nw::Variant data = c.data;
  int32_t maxLen = c.maxLen;
  udp->wsGetData(data, maxLen);
  EXPECT_EQ(data, c.expected);
  EXPECT_EQ(maxLen, c.maxLenAfter);
  nw::Variant rest = std::string();
  udp->wsGetData(rest);
  EXPECT_EQ(std::get<std::string>(rest).size(), static_cast<std::size_t>(c.left));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetData, ::testing::ValuesIn(GetDataCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UdpTest, GetDataFromAnEmptyBufferClearsTheVariable) {
  nw::Variant bytes = nw::ByteArray{1, 2, 3};
  udp->wsGetData(bytes);
  EXPECT_EQ(bytes, nw::Variant(nw::ByteArray{0}));
  nw::Variant text = std::string("old");
  int32_t maxLen = -1;
  udp->wsGetData(text, maxLen);
  EXPECT_EQ(text, nw::Variant(std::string()));
  EXPECT_EQ(maxLen, -1);
}

// ------------------------------------------------------------------- flood --

namespace {

// Datagram i: its number, then bytes that follow from it.
std::string Numbered(uint32_t i) {
  std::string d(4 + 28 + i % 32, '\0');
  std::memcpy(d.data(), &i, 4);
  for (std::size_t k = 4; k < d.size(); ++k) d[k] = static_cast<char>(i * 31 + k);
  return d;
}

}  // namespace

// 10,000 datagrams from another thread as fast as it can send them, to a
// reader that takes each in its handler. The kernel drops what does not
// fit the socket's buffer; every datagram that arrives is whole and in
// order, and reception goes on after the flood.
TEST_F(UdpTest, AFloodDeliversWholeDatagramsInOrderAndReceivingGoesOn) {
  constexpr uint32_t kFlood = 10000;
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "raw");
    udp->UseBuffer(buffered);
    Bind();
    std::vector<std::string> arrived;
    auto take = udp->DataArrival.Connect([&](int32_t& total) {
      nw::Variant data = nw::ByteArray{};
      int32_t maxLen = total;
      udp->wsGetData(data, maxLen);
      const auto& bytes = std::get<nw::ByteArray>(data);
      arrived.emplace_back(bytes.begin(), bytes.end());
    });
    auto raw = udp->RawDataStream.Connect([&](nw::ByteArray& bytes, int32_t& amount, std::string&, int32_t&) {
      arrived.push_back(Text(bytes, amount));
    });
    Peer peer;
    const uint16_t port = BoundPort();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      for (uint32_t i = 0; i < kFlood; ++i) peer.SendTo(Numbered(i), port);
      sent = true;
    });
    PumpUntil([&] { return sent.load(); }, 30s);
    sender.join();
    // Until the socket has nothing left.
    for (std::size_t count = SIZE_MAX; count != arrived.size();) {
      count = arrived.size();
      PumpFor(100ms);
    }
    // Every datagram is one that was sent, in the order sent.
    ASSERT_FALSE(arrived.empty());
    int64_t previous = -1;
    for (const std::string& d : arrived) {
      ASSERT_GE(d.size(), 4u);
      uint32_t i = 0;
      std::memcpy(&i, d.data(), 4);
      ASSERT_LT(i, kFlood);
      ASSERT_EQ(d, Numbered(i)) << "datagram " << i << " corrupted";
      ASSERT_GT(static_cast<int64_t>(i), previous) << "out of order";
      previous = i;
    }
    std::printf("%s: %zu of %u datagrams arrived\n", buffered ? "buffered" : "raw", arrived.size(), kFlood);
    // Reception has not stopped.
    const std::size_t before = arrived.size();
    ASSERT_TRUE(peer.SendTo("after", port));
    ASSERT_TRUE(PumpUntil([&] { return arrived.size() > before; }));
    EXPECT_EQ(arrived.back(), "after");
    EXPECT_EQ(log->state, sckUDPListening);
    EXPECT_FALSE(log->Has("Error(10040)"));
    log->Clear();
  }
}

// A datagram sent to a port nobody holds comes back as an ICMP report.
// Linux queues it only on a connected socket (the platform's own tests
// show it kept from the receives there), and the object never connects
// its own: the socket stays and reads what comes next.
TEST_F(UdpTest, AReportOfAnUnreachablePortDoesNotCloseTheSocket) {
  udp->RemoteHost("127.0.0.1");
  udp->RemotePort(std::to_string(ClosedPort()));
  Bind();
  for (int i = 0; i < 5; ++i) udp->wsSendData(std::string("nobody"));
  PumpFor(50ms);
  Peer peer;
  ASSERT_TRUE(peer.SendTo("somebody", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(8)"));
  for (int i = 0; i < 5; ++i) udp->wsSendData(std::string("nobody"));
  ASSERT_TRUE(peer.SendTo("again", BoundPort()));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  EXPECT_EQ(log->events, (Seq{"DataArrival(8)", "DataArrival(5)"}));
  EXPECT_EQ(log->state, sckUDPListening);
}
