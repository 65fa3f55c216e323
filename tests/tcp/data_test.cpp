// Moving data: the two receive styles, wsGetData's forms, sending and its
// progress, out-of-band data, and no byte lost when the peer closes.
#include "TcpTestSupport.h"

#include "support/GetDataCases.h"

#include "core/Session.h"
#include "norvane5/RuntimeError.h"
#include "norvane5/nwSocketOptions.h"
#include "platform/fault.h"
#include "platform/win.h"

using namespace nwtest;

namespace {

// Fills `data` from the buffer whenever DataArrival says bytes came.
class Collector {
 public:
  explicit Collector(nwTCP& tcp) {
    sub_ = tcp.DataArrival.Connect([this, &tcp](int32_t&) {
      nw::Variant bytes = nw::ByteArray{};
      int32_t maxLen = -1;  // becomes the count taken; stays -1 when nothing was there
      tcp.wsGetData(bytes, maxLen);
      const auto& got = std::get<nw::ByteArray>(bytes);
      if (maxLen > 0) data.append(got.begin(), got.end());
    });
  }
  std::string data;

 private:
  nw::Subscription sub_;
};

}  // namespace

// ----------------------------------------------------------------- receive --

TEST_F(ConnectedClient, BufferedBytesAreAnnouncedAndFetched) {
  Connect();
  ASSERT_TRUE(SendAll(peer, "hello"));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  EXPECT_EQ(tcp->IsReadAble(), nw::Boolean(true));
  nw::Variant data = std::string();
  tcp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "hello");
  tcp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "");
}

TEST_F(ConnectedClient, RawBytesComeWithASpareZero) {
  tcp->UseBuffer(false);
  Connect();
  ASSERT_TRUE(SendAll(peer, "hello"));
  ASSERT_TRUE(log->Await("RawDataStream(5)"));
  ASSERT_EQ(log->raw.size(), 1u);
  EXPECT_EQ(log->raw[0], (nw::ByteArray{'h', 'e', 'l', 'l', 'o', 0}));
  EXPECT_FALSE(log->Has("DataArrival(5)"));
}

TEST_F(ConnectedClient, TheReceiveStyleIsChosenAtEachRead) {
  Connect();
  ASSERT_TRUE(SendAll(peer, "one"));
  ASSERT_TRUE(log->Await("DataArrival(3)"));
  tcp->UseBuffer(false);
  ASSERT_TRUE(SendAll(peer, "two!"));
  ASSERT_TRUE(log->Await("RawDataStream(4)"));
  EXPECT_EQ(log->raw_text, "two!");
  nw::Variant data = std::string();
  tcp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "one");
}

TEST_F(ConnectedClient, ByteCountingCountsBothWaysWhenOn) {
  Connect();
  tcp->wsSendData(std::string("abc"));
  ASSERT_TRUE(SendAll(peer, "12345"));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  EXPECT_EQ(tcp->BytesSent(), 0);
  EXPECT_EQ(tcp->BytesReceived(), 0);
  tcp->UseByteCounting(true);
  tcp->wsSendData(std::string("abc"));
  ASSERT_TRUE(SendAll(peer, "1234567"));
  ASSERT_TRUE(log->Await("DataArrival(7)"));
  EXPECT_EQ(tcp->BytesSent(), 3);
  EXPECT_EQ(tcp->BytesReceived(), 7);
  tcp->UseByteCounting(false);  // the counters stay
  EXPECT_EQ(tcp->BytesSent(), 3);
}

// --------------------------------------------------------------- wsGetData --


class GetData : public ConnectedClient, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetData, TakesWhatTheVariableAndMaxLenAskFor) {
  const GetCase& c = GetParam();
  Connect();
  ASSERT_TRUE(SendAll(peer, "hello"));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  nw::Variant data = c.data;
  int32_t maxLen = c.maxLen;
  tcp->wsGetData(data, maxLen);
  EXPECT_EQ(data, c.expected);
  EXPECT_EQ(maxLen, c.maxLenAfter);
  nw::Variant rest = std::string();
  tcp->wsGetData(rest);
  EXPECT_EQ(std::get<std::string>(rest).size(), static_cast<std::size_t>(c.left));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetData, ::testing::ValuesIn(GetDataCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TcpGetData, AnEmptyBufferClearsTextAndBytes) {
  auto tcp = nwTCP::New();
  nw::Variant text = std::string("old");
  tcp->wsGetData(text);
  EXPECT_EQ(text, nw::Variant(std::string()));
  nw::Variant bytes = nw::ByteArray{1, 2, 3};
  int32_t maxLen = 10;
  tcp->wsGetData(bytes, maxLen);
  EXPECT_EQ(bytes, nw::Variant(nw::ByteArray{0}));
  nw::Variant number = 3.5;
  tcp->wsGetData(number);
  EXPECT_EQ(number, nw::Variant(3.5));
}

// -------------------------------------------------------------------- send --

struct SendCase {
  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  nw::Variant data;
  std::string wire;
};

class SendData : public ConnectedClient, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendData, SendsTheBytesOfTheValue) {
  Connect();
  tcp->wsSendData(GetParam().data);
  EXPECT_EQ(log->events, Seq{"SendComplete"});
  EXPECT_EQ(ReadBytes(peer, GetParam().wire.size()), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SendData,
    ::testing::Values(SendCase{"Text", std::string("abc"), "abc"},
                      SendCase{"Bytes", nw::ByteArray{0, 1, 0xFF}, std::string("\0\1\xFF", 3)},
                      SendCase{"HighCharacters", std::string("\xE9\x80"), "\xE9\x80"},
                      SendCase{"Number", int32_t{42}, "42"}, SendCase{"Double", 2.5, "2.5"},
                      SendCase{"Boolean", nw::Boolean(true), "True"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ConnectedClient, EmptyDataFailsWithError9AndSendsNothing) {
  Connect();
  for (const nw::Variant& empty : {nw::Variant(std::string()), nw::Variant(nw::ByteArray{}), nw::Variant{}}) {
    try {
      tcp->wsSendData(empty);
      ADD_FAILURE() << "no error for an empty value";
    } catch (const nw::RuntimeError& e) {
      EXPECT_EQ(e.Number(), 9);
    }
  }
  EXPECT_EQ(log->events, Seq{});
}

TEST(TcpSend, AnUnconnectedObjectSendsNothingAndRaisesNothing) {
  auto tcp = nwTCP::New();
  EventLog log(*tcp);
  tcp->wsSendData(std::string("abc"));
  tcp->wsSendData(std::string());  // not even the empty-data error
  EXPECT_EQ(log.events, Seq{});
}

TEST_F(ConnectedClient, APeerThatDoesNotReadGetsSendProgressUntilWouldBlock) {
  tcp->SocketOptions()->ReceiveBufferSize(16384);  // the send buffer: see nwSocketOptions
  Connect();
  ASSERT_TRUE(PumpUntil([&] { return bool(tcp->IsWriteAble()); }));
  const std::string chunk = Pattern(256 * 1024, 1);
  std::size_t sent = 0;
  int32_t lastSent = -1, lastRemaining = -1;
  auto sub = tcp->SendProgress.Connect([&](int32_t& s, int32_t& r) {
    lastSent = s;
    lastRemaining = r;
  });
  for (int i = 0; i < 200 && lastSent != 0; ++i) {
    lastSent = -1;
    tcp->wsSendData(chunk);
    if (lastSent == -1) {
      sent += chunk.size();
      continue;
    }
    EXPECT_EQ(static_cast<std::size_t>(lastSent) + static_cast<std::size_t>(lastRemaining), chunk.size());
    sent += static_cast<std::size_t>(lastSent);
  }
  ASSERT_EQ(lastSent, 0) << "the socket never filled";
  EXPECT_EQ(lastRemaining, static_cast<int32_t>(chunk.size()));  // SendProgress(0, n)
  EXPECT_EQ(tcp->IsWriteAble(), nw::Boolean(false));
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  EXPECT_FALSE(log->Has("Error(10035)"));

  // Once the peer reads, there is room again.
  std::string got;
  ASSERT_TRUE(PumpUntil([&] {
    ReadSome(peer, got);
    return got.size() >= sent && bool(tcp->IsWriteAble());
  }));
  EXPECT_EQ(got.size(), sent);
}

// SendReady (an addition) drives a bulk sender by events alone: after each
// cut-short send it waits for SendReady, never reading IsWriteAble.
TEST_F(ConnectedClient, SendReadyAfterEachCutShortSendDrivesABulkSender) {
  tcp->SocketOptions()->ReceiveBufferSize(16384);  // the send buffer: see nwSocketOptions
  int ready = 0, progress = 0;
  std::size_t offset = 0, chunk = 0;
  const std::string data = Pattern(6 * 1024 * 1024 + 7, 21);
  auto next = [&] {
    chunk = std::min<std::size_t>(256 * 1024, data.size() - offset);
    if (chunk > 0) tcp->wsSendData(data.substr(offset, chunk));
  };
  auto subs = std::vector<nw::Subscription>{};
  subs.push_back(tcp->SendReady.Connect([&] {
    ++ready;
    EXPECT_EQ(tcp->IsWriteAble(), nw::Boolean(true));
    next();
  }));
  subs.push_back(tcp->SendComplete.Connect([&] {
    offset += chunk;
    next();
  }));
  subs.push_back(tcp->SendProgress.Connect([&](int32_t& sent, int32_t&) {
    ++progress;
    offset += static_cast<std::size_t>(sent);
  }));
  Connect();
  // The write notice that follows the connect raises no SendReady.
  ASSERT_TRUE(PumpUntil([&] { return bool(tcp->IsWriteAble()); }));
  EXPECT_EQ(ready, 0);

  next();
  std::string got;
  ASSERT_TRUE(PumpUntil([&] {
    ReadSome(peer, got);
    return got.size() >= data.size();
  }, 60s));
  EXPECT_TRUE(got == data);
  EXPECT_GT(progress, 0) << "the socket never filled";
  EXPECT_EQ(ready, progress);  // one SendReady for each cut-short send, and none else
  EXPECT_FALSE(log->Has("Error(10035)"));
}

// ------------------------------------------------------------ peer closing --

TEST_F(ConnectedClient, APeerClosingWithBytesBufferedHandsThemOver) {
  Connect();
  ASSERT_TRUE(SendAll(peer, "0123456789"));
  ASSERT_TRUE(log->Await("DataArrival(10)"));
  peer.Close();
  ASSERT_TRUE(log->Await("DataUnRead(10)"));
  EXPECT_EQ(log->events, (Seq{"DataArrival(10)", "Closed", "StateChange(0,7)", "DataUnRead(10)"}));
  EXPECT_EQ(log->unread, "0123456789");
  ASSERT_EQ(log->unreadArrays.size(), 1u);
  EXPECT_EQ(log->unreadArrays[0].size(), 10u);
  nw::Variant data = std::string("x");
  tcp->wsGetData(data);
  EXPECT_EQ(std::get<std::string>(data), "");
}

class ArrivalBeyondOneReadAhead : public ConnectedClient, public ::testing::WithParamInterface<bool> {};

// Arrivals of several hundred kilobytes, each in the socket whole before
// the loop hears of it: each is one event with its whole count and exactly
// its bytes, however much of a stream the platform reads ahead.
TEST_P(ArrivalBeyondOneReadAhead, IsRaisedWholeAndExactly) {
  const bool buffered = GetParam();
  tcp->UseBuffer(buffered);
  // Both: the two options are crossed.
  tcp->SocketOptions()->ReceiveBufferSize(4 * 1024 * 1024);
  tcp->SocketOptions()->SendBufferSize(4 * 1024 * 1024);
  Connect();
  const int size = 4 * 1024 * 1024;
  ASSERT_EQ(::setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
  Collector collector(*tcp);
  const std::string data = Pattern(900 * 1000, 5);
  const std::size_t pieces[] = {300 * 1000, 450 * 1000, 150 * 1000};
  std::size_t sent = 0;
  Seq expected;
  for (const std::size_t piece : pieces) {
    ASSERT_TRUE(SendAll(peer, data.substr(sent, piece)));
    sent += piece;
    // Every byte taken by the other end (acknowledged) before the loop runs;
    // on a socket TIOCOUTQ counts what is sent and not yet acknowledged.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int unacknowledged = 0;
    while (::ioctl(peer.get(), TIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(unacknowledged, 0);
    const std::string event = (buffered ? "DataArrival(" : "RawDataStream(") + std::to_string(piece) + ")";
    expected.push_back(event);
    ASSERT_TRUE(log->Await(event));
  }
  EXPECT_EQ(log->events, expected);
  EXPECT_TRUE((buffered ? collector.data : log->raw_text) == data);
  if (!buffered) {
    ASSERT_EQ(log->raw.size(), std::size(pieces));
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
      EXPECT_EQ(log->raw[i].size(), pieces[i] + 1);  // with the spare zero
      EXPECT_EQ(log->raw[i].back(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, ArrivalBeyondOneReadAhead, ::testing::Values(true, false),
                         [](const auto& testInfo) { return testInfo.param ? "Buffered" : "Raw"; });

class PeerSendsThenCloses : public ConnectedClient, public ::testing::WithParamInterface<bool> {};

TEST_P(PeerSendsThenCloses, NoByteIsLost) {
  const bool buffered = GetParam();
  tcp->UseBuffer(buffered);
  Connect();
  Collector collector(*tcp);
  const std::string data = Pattern(3 * 1024 * 1024 + 17, 7);
  ASSERT_TRUE(SendAll(peer, data));
  peer.Close();
  ASSERT_TRUE(log->Await("StateChange(0,7)", 30s));
  const std::string got = (buffered ? collector.data : log->raw_text) + log->unread;
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(log->Count("Closed"), 1);
}

INSTANTIATE_TEST_SUITE_P(Styles, PeerSendsThenCloses, ::testing::Values(true, false),
                         [](const auto& testInfo) { return testInfo.param ? "Buffered" : "Raw"; });

TEST_F(ConnectedClient, APeerThatResetsEndsWithAnErrorAndASilentClose) {
  Connect();
  ASSERT_TRUE(SendAll(peer, "last words"));
  ASSERT_TRUE(log->Await("DataArrival(10)"));
  Reset(peer);
  ASSERT_TRUE(log->Await("StateChange(0,7)"));
  EXPECT_EQ(log->events, (Seq{"DataArrival(10)", "Error(10054)", "StateChange(0,7)", "DataUnRead(10)"}));
  EXPECT_EQ(log->unread, "last words");
  EXPECT_EQ(tcp->LastErrorCode(), 10054);
}

// A send made after the peer's reset has arrived but before its notice has
// been delivered does nothing, as for any object without a peer; the reset
// is then reported once, with its number, by the notice.
TEST_F(ConnectedClient, ASendBetweenAResetAndItsNoticeIsSilentAndTheNoticeReportsIt) {
  Connect();
  ASSERT_TRUE(PumpUntil([&] { return bool(tcp->IsWriteAble()); }));
  log->Clear();
  Reset(peer);
  pollfd hangUp{tcp->SocketHandle(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&hangUp, 1, 10000), 1);  // in the kernel, not yet seen by the library
  tcp->wsSendData(std::string("too late"));
  EXPECT_EQ(log->events, Seq{});
  ASSERT_TRUE(log->Await("StateChange(0,7)"));
  EXPECT_EQ(log->events, (Seq{"Error(10054)", "StateChange(0,7)"}));
}

// Waits until the kernel holds `count` bytes for the object's socket,
// without letting the library see them.
bool BytesWaitFor(nwTCP& tcp, int count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int waiting = 0;
    ::ioctl(tcp.SocketHandle(), FIONREAD, &waiting);
    if (waiting >= count) return true;
    pollfd p{tcp.SocketHandle(), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return false;
}

struct CloseCase {
  const char* name;
  friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
  bool buffered;
  int16_t error;  // in the notification's high word
  Seq events;
  std::string unread;
};

class CloseNotification : public ConnectedClient, public ::testing::WithParamInterface<CloseCase> {};

// A close notification may come while bytes still wait in the socket (the
// platform's own one waits for them; this one is posted by hand): they are
// read first, as a read notification would.
TEST_P(CloseNotification, ReadsWhatIsStillWaitingFirst) {
  const CloseCase& c = GetParam();
  tcp->UseBuffer(c.buffered);
  Connect();
  ASSERT_TRUE(SendAll(peer, "tail"));
  ASSERT_TRUE(BytesWaitFor(*tcp, 4));
  ASSERT_TRUE(win::PostMessageA(nw::NotifyHandle(), 17475, tcp->SocketHandle(),
                                win::WSAMAKESELECTREPLY(win::FD_CLOSE, c.error)));
  ASSERT_TRUE(log->Await("StateChange(0,7)"));
  PumpFor(50ms);
  EXPECT_EQ(log->events, c.events);
  EXPECT_EQ(log->unread + log->raw_text, c.unread + (c.buffered ? "" : "tail"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseNotification,
    ::testing::Values(
        CloseCase{"Buffered", true, 0, {"DataArrival(4)", "Closed", "StateChange(0,7)", "DataUnRead(4)"}, "tail"},
        CloseCase{"Raw", false, 0, {"RawDataStream(4)", "Closed", "StateChange(0,7)"}, ""},
        CloseCase{"WithAnError", true, 10054,
                  {"DataArrival(4)", "Error(10054)", "StateChange(0,7)", "DataUnRead(4)"}, "tail"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ConnectedClient, AFatalReceiveErrorClosesSilentlyAndDataArrivalStillFollows) {
  Connect();
  win::fault::FailNext("recv", win::WSAECONNRESET);
  ASSERT_TRUE(SendAll(peer, "12345"));
  ASSERT_TRUE(log->Await("DataArrival(5)"));
  EXPECT_EQ(log->events, (Seq{"Error(10054)", "StateChange(0,7)", "DataArrival(5)"}));
  EXPECT_EQ(tcp->SocketHandle(), -1);
  EXPECT_EQ(tcp->LastErrorCode(), 10054);
  win::fault::Reset();
}

TEST_F(ConnectedClient, AFatalSendErrorClosesSilently) {
  Connect();
  win::fault::FailNext("send", win::WSAECONNRESET);
  tcp->wsSendData(std::string("abc"));
  EXPECT_EQ(log->events, (Seq{"Error(10054)", "StateChange(0,7)"}));
  EXPECT_EQ(tcp->SocketHandle(), -1);
  win::fault::Reset();
}

TEST_F(ConnectedClient, AnErrorHandlerThatClearsErrNumberKeepsTheSocket) {
  Connect();
  auto keep = tcp->Error.Connect([](int32_t& number, std::string&) { number = 0; });
  win::fault::FailNext("send", win::WSAENOBUFS);
  tcp->wsSendData(std::string("abc"));
  EXPECT_EQ(log->events, (Seq{"Error(10055)", "SendProgress(0,3)"}));
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  win::fault::Reset();
  tcp->wsSendData(std::string("abc"));
  EXPECT_EQ(ReadBytes(peer, 3), "abc");
}

// ------------------------------------------------------------ out of band --

struct OobCase {
  friend void PrintTo(const OobCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool inline_;
  bool buffered;
  Seq events;  // after the urgent send and a normal one
  std::string raw;
  std::string buffer;  // what wsGetData finds afterwards
};

class OutOfBand : public ConnectedClient, public ::testing::WithParamInterface<OobCase> {};

TEST_P(OutOfBand, TheNotificationHandsTheOrdinaryBytesOverAsOob) {
  const OobCase& c = GetParam();
  tcp->SocketOptions()->OOBInline(c.inline_);
  tcp->UseBuffer(c.buffered);
  Connect();
  EXPECT_EQ(tcp->SocketOptions()->OOBInline().Value(), c.inline_ ? 1 : 0);
  ASSERT_TRUE(SendAll(peer, "abc", MSG_OOB));
  // Everything of the urgent send first, so that the next send is a read of its own.
  ASSERT_TRUE(PumpUntil([&] { return log->events.size() + 1 >= c.events.size(); }));
  ASSERT_TRUE(SendAll(peer, "def"));
  ASSERT_TRUE(PumpUntil([&] { return log->events.size() >= c.events.size(); }));
  PumpFor(100ms);
  EXPECT_EQ(log->events, c.events);
  EXPECT_EQ(log->raw_text, c.raw);
  // The notification read what FIONREAD counted; the kernel's receive stops
  // at the urgent mark, so the array is larger than its data.
  ASSERT_FALSE(log->raw.empty());
  EXPECT_EQ(log->raw[0].size(), c.inline_ ? 4u : 3u);
  nw::Variant rest = std::string();
  tcp->wsGetData(rest);
  EXPECT_EQ(std::get<std::string>(rest), c.buffer);
}

// The receive stops at the urgent mark, short of what FIONREAD counted:
// the rest of the array reads as zero also when its storage held an
// earlier arrival's bytes.
TEST_F(ConnectedClient, AShortReadLeavesZerosBehindItsBytesInReusedStorage) {
  tcp->SocketOptions()->OOBInline(true);
  tcp->UseBuffer(false);
  Connect();
  ASSERT_TRUE(SendAll(peer, "XXXXXXXXXX"));
  ASSERT_TRUE(PumpUntil([&] { return log->raw.size() == 1; }));
  ASSERT_TRUE(SendAll(peer, "abc", MSG_OOB));
  ASSERT_TRUE(PumpUntil([&] { return log->raw_text.size() == 13; }));
  EXPECT_EQ(log->raw_text, "XXXXXXXXXXabc");
  ASSERT_GE(log->raw.size(), 2u);
  EXPECT_EQ(log->raw[1], (nw::ByteArray{'a', 'b', 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Options, OutOfBand,
    ::testing::Values(
        // The urgent byte stays out of the stream and nothing is lost around
        // it. Until a receive has passed it the socket still reports urgent
        // data, so the bytes right behind it come with an out-of-band
        // notification too.
        OobCase{"Apart", false, false, {"RawDataStream(2,oob)", "RawDataStream(3,oob)"}, "abdef", ""},
        // Inline, the urgent byte is the first of the next read.
        OobCase{"Inline", true, false, {"RawDataStream(2,oob)", "RawDataStream(1)", "RawDataStream(3)"}, "abcdef", ""},
        OobCase{"InlineBuffered", true, true, {"RawDataStream(2,oob)", "DataArrival(1)", "DataArrival(3)"}, "ab", "cdef"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ConnectedClient, SendFlagsReachThePlatform) {
  Connect();
  tcp->wsSendData(std::string("xyz"), Msg_OOB);
  tcp->wsSendData(std::string("!"), Msg_DONTROUTE);
  EXPECT_EQ(log->events, (Seq{"SendComplete", "SendComplete"}));
  // The last byte of the urgent send is the peer's urgent byte.
  char urgent = 0;
  ASSERT_TRUE(PumpUntil([&] { return ::recv(peer.get(), &urgent, 1, MSG_OOB) == 1; }));
  EXPECT_EQ(urgent, 'z');
  EXPECT_EQ(ReadBytes(peer, 3), "xy!");
}

// ------------------------------------------------------------ bulk transfer --

namespace {

// Sends its data through wsSendData, resending the remainder after
// SendProgress once the socket is writable again.
class Sender {
 public:
  Sender(nwTCP& tcp, std::string data) : tcp_(tcp), data_(std::move(data)) {
    subs_.push_back(tcp.SendComplete.Connect([this] { offset_ += chunk_; }));
    subs_.push_back(tcp.SendProgress.Connect([this](int32_t& sent, int32_t&) { offset_ += static_cast<std::size_t>(sent); }));
  }
  bool Done() const { return offset_ == data_.size(); }
  void Step() {
    while (!Done() && tcp_.IsWriteAble()) {
      chunk_ = std::min<std::size_t>(300 * 1024, data_.size() - offset_);
      const std::size_t before = offset_;
      tcp_.wsSendData(nw::ByteArray(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                    data_.begin() + static_cast<std::ptrdiff_t>(offset_ + chunk_)));
      if (offset_ - before < chunk_) break;  // wait for room
    }
  }

 private:
  nwTCP& tcp_;
  std::string data_;
  std::size_t offset_ = 0;
  std::size_t chunk_ = 0;
  std::vector<nw::Subscription> subs_;
};

}  // namespace

TEST(TcpBulk, SeveralMegabytesBothWaysBetweenTwoObjects) {
  auto listener = nwTCP::New();
  auto server = nwTCP::New();
  auto client = nwTCP::New();
  auto accept = listener->ConnectionRequest.Connect([&](nw::Boolean& allow, int32_t& id, std::string&, int32_t&) {
    allow = true;
    server->wsAccept(id);
  });
  listener->wsBind();
  ASSERT_EQ(listener->State(), sckTCPListening);
  server->UseBuffer(false);  // one side raw, the other buffered
  std::string atServer;
  auto raw = server->RawDataStream.Connect([&](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
    atServer += Bytes(bytes, static_cast<std::size_t>(amount));
  });
  Collector atClient(*client);

  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  ASSERT_TRUE(PumpUntil([&] { return client->State() == sckTCPConnected && server->State() == sckTCPConnected; }));
  const std::string up = Pattern(5 * 1024 * 1024 + 3, 11);
  const std::string down = Pattern(4 * 1024 * 1024 + 5, 12);
  Sender fromClient(*client, up);
  Sender fromServer(*server, down);
  ASSERT_TRUE(PumpUntil(
      [&] {
        fromClient.Step();
        fromServer.Step();
        return fromClient.Done() && fromServer.Done() && atServer.size() >= up.size() &&
               atClient.data.size() >= down.size();
      },
      60s));
  EXPECT_EQ(atServer.size(), up.size());
  EXPECT_TRUE(atServer == up);
  EXPECT_EQ(atClient.data.size(), down.size());
  EXPECT_TRUE(atClient.data == down);
}
