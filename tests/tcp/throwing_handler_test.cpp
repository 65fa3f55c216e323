// A handler that throws: the exception comes out of the dispatch that
// delivered the event, and afterwards the object, the other objects and
// the loop go on as if the handler had returned at that point -- the next
// event comes, nothing is raised twice, and no descriptor is lost.
#include "TcpTestSupport.h"
#include "support/Descriptors.h"

#include <functional>
#include <map>
#include <stdexcept>

using namespace nwtest;

namespace {

struct Thrown : std::runtime_error {
  Thrown() : std::runtime_error("thrown by a handler") {}
};

// Pumps until the condition holds, taking every exception a handler threw
// out of the loop and counting it.
bool PumpCatching(const std::function<bool()>& done, int& thrown) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    try {
      if (PumpUntil(done, std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())))
        return true;
      return false;
    } catch (const Thrown&) {
      ++thrown;
    }
  }
}

// A connected object in one receive style whose arrivals are recorded; its
// first handler of the named event throws once.
class ThrowingHandler : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    tcp = nwTCP::New();
    tcp->UseBuffer(GetParam());
    descriptors = OpenDescriptors();  // the loop's own are open by now
    subs.push_back(tcp->DataArrival.Connect([this](int32_t&) { Arrived("DataArrival"); }));
    subs.push_back(tcp->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& n, nw::Boolean&) {
      data += Bytes(bytes, static_cast<std::size_t>(n));
      Arrived("RawDataStream");
    }));
    subs.push_back(tcp->Connected.Connect([this] { Arrived("Connected"); }));
    subs.push_back(tcp->Closed.Connect([this] { Arrived("Closed"); }));
  }

  void Arrived(const std::string& event) {
    if (event == "DataArrival") {
      nw::Variant bytes = std::string();
      tcp->wsGetData(bytes);
      data += std::get<std::string>(bytes);
    }
    ++count[event];
    if (event == throwIn && !threw) {
      threw = true;
      throw Thrown();
    }
  }

  const char* DataEvent() const { return GetParam() ? "DataArrival" : "RawDataStream"; }

  void Connect() {
    tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
    // The accept pumps the loop too.
    for (int tries = 0; tries < 2 && !peer.valid(); ++tries) {
      try {
        peer = AcceptFrom(listener);
      } catch (const Thrown&) {
        ++thrown;
      }
    }
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(PumpCatching([&] { return count["Connected"] == 1; }, thrown));
  }

  int descriptors = 0;
  Fd listener = Listen();
  Fd peer;
  std::shared_ptr<nwTCP> tcp;
  std::vector<nw::Subscription> subs;
  std::map<std::string, int> count;
  std::string data;
  std::string throwIn;
  bool threw = false;
  int thrown = 0;
};

TEST_P(ThrowingHandler, InConnectedTheConnectionStillWorks) {
  throwIn = "Connected";
  Connect();
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  tcp->wsSendData(std::string("ping"));
  EXPECT_EQ(ReadBytes(peer, 4), "ping");
  ASSERT_TRUE(SendAll(peer, "pong"));
  EXPECT_TRUE(PumpCatching([&] { return data == "pong"; }, thrown));
  EXPECT_EQ(count["Connected"], 1);
}

TEST_P(ThrowingHandler, InADataEventTheNextArrivalComes) {
  throwIn = DataEvent();
  Connect();
  ASSERT_TRUE(SendAll(peer, "one"));
  ASSERT_TRUE(PumpCatching([&] { return thrown == 1; }, thrown));
  ASSERT_TRUE(SendAll(peer, "two"));
  EXPECT_TRUE(PumpCatching([&] { return data == "onetwo"; }, thrown));
  PumpFor(20ms);
  EXPECT_EQ(data, "onetwo");
  EXPECT_EQ(count[DataEvent()], 2);
  EXPECT_EQ(thrown, 1);
}

// The last bytes and the peer's close come in one notification: the close
// that follows the bytes must still happen after the handler threw.
TEST_P(ThrowingHandler, InTheLastArrivalTheCloseStillComes) {
  throwIn = DataEvent();
  Connect();
  ASSERT_TRUE(SendAll(peer, "last"));
  peer.Close();
  EXPECT_TRUE(PumpCatching([&] { return count["Closed"] == 1; }, thrown));
  PumpFor(20ms);
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(data, "last");
  EXPECT_EQ(count["Closed"], 1);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_P(ThrowingHandler, InWsClosesClosedTheSocketIsGone) {
  throwIn = "Closed";
  Connect();
  EXPECT_THROW(tcp->wsClose(), Thrown);
  EXPECT_TRUE(AwaitPeerClose(peer));
  EXPECT_EQ(count["Closed"], 1);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_EQ(tcp->SocketHandle(), -1);
  peer.Close();
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_P(ThrowingHandler, InClosedTheSocketIsGone) {
  throwIn = "Closed";
  Connect();
  peer.Close();
  EXPECT_TRUE(PumpCatching([&] { return thrown == 1; }, thrown));
  PumpFor(20ms);
  EXPECT_EQ(count["Closed"], 1);
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Another object's event waiting in the same dispatch is delivered by the
// next one, once.
TEST_P(ThrowingHandler, OtherObjectsEventsWaitForTheNextDispatch) {
  throwIn = DataEvent();
  Connect();
  Fd otherListener = Listen();
  auto other = nwTCP::New();
  other->UseBuffer(false);
  std::string otherData;
  int otherEvents = 0;
  auto sub = other->RawDataStream.Connect([&](nw::ByteArray& bytes, int32_t& n, nw::Boolean&) {
    otherData += Bytes(bytes, static_cast<std::size_t>(n));
    ++otherEvents;
  });
  other->wsConnect("127.0.0.1", std::to_string(PortOf(otherListener.get())));
  Fd otherPeer = AcceptFrom(otherListener);
  ASSERT_TRUE(PumpCatching([&] { return other->State() == sckTCPConnected; }, thrown));
  // Both arrive before the loop runs again.
  ASSERT_TRUE(SendAll(peer, "mine"));
  ASSERT_TRUE(SendAll(otherPeer, "theirs"));
  EXPECT_TRUE(PumpCatching([&] { return data == "mine" && otherData == "theirs"; }, thrown));
  PumpFor(20ms);
  EXPECT_EQ(thrown, 1);
  EXPECT_EQ(count[DataEvent()], 1);
  EXPECT_EQ(otherEvents, 1);
}

INSTANTIATE_TEST_SUITE_P(Tcp, ThrowingHandler, ::testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "Buffered" : "Raw"; });

}  // namespace
