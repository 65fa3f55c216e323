// Peers that behave badly or all at once: a reset in the middle of a
// stream, a half-close, a flood beside a quiet connection, and a thousand
// connections whose peers close together.
#include "TcpTestSupport.h"

#include "norvane5/nwSocketOptions.h"
#include "support/Descriptors.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace nwtest;

// What came before the reset arrives in order and unchanged; the reset is
// one Error and a silent close.
TEST_F(ConnectedClient, AResetInTheMiddleOfAStreamEndsItCleanly) {
  Connect();
  tcp->UseBuffer(false);
  const std::string data = Pattern(4 * 1024 * 1024, 21);
  std::size_t sent = 0;
  while (sent < data.size() / 2) {
    const ssize_t n = ::send(peer.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    PumpFor(1ms);
  }
  Reset(peer);
  ASSERT_TRUE(log->Await("Error(10054)"));
  PumpFor(100ms);
  EXPECT_EQ(log->Count("Error(10054)"), 1);
  EXPECT_FALSE(log->Has("Closed"));
  EXPECT_EQ(log->events.back(), "StateChange(0,7)");
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_LE(log->raw_text.size(), sent);
  EXPECT_TRUE(data.compare(0, log->raw_text.size(), log->raw_text) == 0) << "not what was sent";
}

// The peer stops sending but still reads: everything it sent arrives before
// Closed, and what the object sent before reaches it.
TEST_F(ConnectedClient, APeerThatHalfClosesGetsItsDataDeliveredThenClosed) {
  Connect();
  tcp->wsSendData(std::string("before"));
  const std::string data = Pattern(300 * 1024, 22);
  ASSERT_TRUE(SendAll(peer, data));
  ASSERT_EQ(::shutdown(peer.get(), SHUT_WR), 0);
  std::string got;
  auto take = tcp->DataArrival.Connect([&](int32_t&) {
    nw::Variant bytes = std::string();
    tcp->wsGetData(bytes);
    got += std::get<std::string>(bytes);
  });
  ASSERT_TRUE(log->Await("Closed"));
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(log->events.back(), "StateChange(0,7)");
  EXPECT_EQ(ReadBytes(peer, 6), "before");
  EXPECT_TRUE(AwaitPeerClose(peer));
}

// A peer sending as fast as it can does not starve a quiet connection
// beside it, and not a byte of the flood is lost.
TEST(TcpHostile, AFloodLeavesAQuietConnectionResponsive) {
  Fd listener = Listen();
  auto flooded = nwTCP::New();
  auto quiet = nwTCP::New();
  EventLog floodedLog(*flooded);
  flooded->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(floodedLog.Await("Connected"));
  Fd flooder = AcceptFrom(listener);
  quiet->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
  ASSERT_TRUE(PumpUntil([&] { return quiet->State() == sckTCPConnected; }));
  Fd echo = AcceptFrom(listener);

  uint64_t floodBytes = 0;
  uint32_t floodSum = 0;  // of the bytes as they come, in order
  auto take = flooded->DataArrival.Connect([&](int32_t&) {
    nw::Variant bytes = nw::ByteArray();
    flooded->wsGetData(bytes);
    for (const uint8_t b : std::get<nw::ByteArray>(bytes)) floodSum = floodSum * 31 + b;
    floodBytes += std::get<nw::ByteArray>(bytes).size();
  });
  int answers = 0;
  auto pong = quiet->DataArrival.Connect([&](int32_t&) {
    nw::Variant text = std::string();
    quiet->wsGetData(text);
    answers += static_cast<int>(std::get<std::string>(text).size());
  });

  const std::string block = Pattern(1 << 20, 23);
  uint32_t expectedSum = 0;
  for (int i = 0; i < 32; ++i) {
    for (const char c : block) expectedSum = expectedSum * 31 + static_cast<uint8_t>(c);
  }
  int asked = 0;
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(SendAll(flooder, block));
    // One byte on the quiet connection per megabyte of flood; its answer
    // must come while the flood goes on.
    ASSERT_TRUE(SendAll(echo, "?"));
    ++asked;
    ASSERT_TRUE(PumpUntil([&] { return answers == asked; }, 5s)) << "the quiet connection starved";
  }
  ASSERT_TRUE(PumpUntil([&] { return floodBytes == 32u * block.size(); }, 20s));
  EXPECT_EQ(floodSum, expectedSum);
  EXPECT_FALSE(floodedLog.Has("Error(10055)"));
}

// A thousand accepted connections whose peers all close at once: each
// object tells Closed once and ends closed, and no descriptor is left.
TEST(TcpHostile, AThousandPeersClosingAtOnce) {
  constexpr int kConnections = 1000;
  // The session (its window, timer and reactor) outlives the objects below.
  auto session = nwTCP::New();
  const int before = OpenDescriptors();
  {
    auto listener = nwTCP::New();
    listener->SocketOptions()->AcceptQueue(kConnections);
    std::vector<std::shared_ptr<nwTCP>> adopted;
    std::vector<int> closedCount;
    std::vector<nw::Subscription> subs;
    adopted.reserve(kConnections);
    closedCount.reserve(kConnections);
    auto offer = listener->ConnectionRequest.Connect([&](nw::Boolean& allow, int32_t& id, std::string&, int32_t&) {
      allow = true;
      adopted.push_back(nwTCP::New());
      closedCount.push_back(0);
      const std::size_t index = closedCount.size() - 1;
      subs.push_back(adopted.back()->Closed.Connect([&closedCount, index] { ++closedCount[index]; }));
      adopted.back()->wsAccept(id);
    });
    listener->wsBind();
    ASSERT_EQ(listener->State(), sckTCPListening);
    const auto port = static_cast<uint16_t>(listener->LocalPort());

    std::vector<Fd> peers;
    for (int i = 0; i < kConnections; ++i) {
      peers.push_back(ConnectTo(port));
      ASSERT_TRUE(peers.back().valid()) << "connection " << i;
      if (i % 100 == 99) nw::DispatchPending();
    }
    ASSERT_TRUE(PumpUntil([&] { return adopted.size() == kConnections; }, 30s)) << adopted.size();
    ASSERT_TRUE(std::all_of(adopted.begin(), adopted.end(),
                            [](const auto& t) { return t->State() == sckTCPConnected; }));

    peers.clear();  // every peer closes
    ASSERT_TRUE(PumpUntil(
        [&] { return std::all_of(adopted.begin(), adopted.end(), [](const auto& t) { return t->State() == sckTCPClosed; }); },
        30s));
    PumpFor(100ms);
    EXPECT_TRUE(std::all_of(closedCount.begin(), closedCount.end(), [](int n) { return n == 1; }));
    EXPECT_TRUE(std::all_of(adopted.begin(), adopted.end(), [](const auto& t) { return t->SocketHandle() == -1; }));
    listener->wsClose();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}
