// WSAAsyncSelect's notification sequences with real sockets on loopback:
// connect, read, write, accept, close, and what re-registering and closing
// do to notifications still queued.

#include "SocketFixture.h"
#include "platform/fault.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nwtest;
using std::chrono::milliseconds;

constexpr int32_t kStreamMask = win::FD_READ | win::FD_WRITE | win::FD_OOB | win::FD_CONNECT | win::FD_CLOSE;
constexpr int32_t kListenMask = win::FD_ACCEPT | win::FD_CLOSE;
// Long enough for a notice that is wrongly on its way to arrive.
constexpr milliseconds kQuiet{150};

const Note kConnected{win::FD_CONNECT, 0};
const Note kWritable{win::FD_WRITE, 0};
const Note kReadable{win::FD_READ, 0};
const Note kClosed{win::FD_CLOSE, 0};

uint32_t Waiting(win::SOCKET s) {
  uint32_t n = 0;
  EXPECT_EQ(win::ioctlsocket(s, win::WS_FIONREAD, &n), 0);
  return n;
}

std::string Receive(win::SOCKET s, int len) {
  std::string buf(static_cast<size_t>(len), '\0');
  const int n = win::recv(s, buf.data(), len, 0);
  return n > 0 ? buf.substr(0, static_cast<size_t>(n)) : std::string();
}

class AsyncSelectTest : public WinsockTest {
 public:
  struct Connection {
    Socket client;
    Socket server;
  };

 protected:
  void SetUp() override {
    WinsockTest::SetUp();
    listener_ = Listener();
  }

  uint16_t port() const { return LocalPort(listener_.get()); }

  // A client selected on the window and connected to the listener, and the
  // (blocking) server end. Nothing is pumped before the connect completes,
  // so what the server does at once is seen together with the completion.
  Connection Connect(int32_t mask = kStreamMask) {
    Connection c;
    c.client = Socket::Tcp();
    EXPECT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, mask), 0);
    const int result = ConnectLoopback(c.client.get(), port());
    EXPECT_TRUE(result == 0 || win::WSAGetLastError() == win::WSAEWOULDBLOCK) << win::WSAGetLastError();
    c.server = Socket(win::accept(listener_.get(), nullptr, nullptr));
    EXPECT_TRUE(c.server.valid());
    return c;
  }

  bool PumpUntilCount(win::SOCKET s, int32_t event, int count, int32_t msg = kSocketMsg) {
    return PumpUntil([&] { return CountOf(s, event, msg) >= count; });
  }

  Socket listener_;
  RecordingWindow window_;
};

// ----------------------------------------------------------------- connect --

TEST_F(AsyncSelectTest, ARefusedConnectTellsItsErrorOnceAndNothingElse) {
  uint16_t refusing = 0;
  Socket closedPort = RefusingPort(&refusing);
  Socket client = Socket::Tcp();
  ASSERT_EQ(win::WSAAsyncSelect(client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  ASSERT_EQ(ConnectLoopback(client.get(), refusing), win::SOCKET_ERROR);
  if (win::WSAGetLastError() == win::WSAECONNREFUSED) {
    // Refused inside the call: no notice follows.
    PumpFor(kQuiet);
    EXPECT_TRUE(NotesFor(client.get()).empty());
    return;
  }
  ASSERT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntilCount(client.get(), win::FD_CONNECT, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(client.get()), (std::vector<Note>{{win::FD_CONNECT, win::WSAECONNREFUSED}}));

  // The same socket may try again, and that connect is told on its own.
  const int again = ConnectLoopback(client.get(), port());
  ASSERT_TRUE(again == 0 || win::WSAGetLastError() == win::WSAEWOULDBLOCK) << win::WSAGetLastError();
  Socket server(win::accept(listener_.get(), nullptr, nullptr));
  ASSERT_TRUE(PumpUntilCount(client.get(), win::FD_WRITE, 1));
  EXPECT_EQ(NotesFor(client.get()),
            (std::vector<Note>{{win::FD_CONNECT, win::WSAECONNREFUSED}, kConnected, kWritable}));
}

TEST_F(AsyncSelectTest, AnAcceptedConnectGivesConnectThenWrite) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable}));
}

TEST_F(AsyncSelectTest, EventsFoundTogetherComeConnectFirstAndCloseLast) {
  Connection c = Connect();
  ASSERT_TRUE(SendAll(c.server.get(), "hi"));
  c.server.Close();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable, kReadable}));
  EXPECT_EQ(Receive(c.client.get(), 2), "hi");
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable, kReadable, kClosed}));
}

// -------------------------------------------------------------------- read --

TEST_F(AsyncSelectTest, OneReadNoticeUntilTheSocketIsReadHoweverMuchArrives) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  ASSERT_TRUE(SendAll(c.server.get(), "12345"));
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendAll(c.server.get(), "abc"));
  ASSERT_TRUE(PumpUntil([&] { return Waiting(c.client.get()) == 14; }));
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(c.client.get(), win::FD_READ), 1);

  // A partial read re-enables the notice, and data is left: it comes again.
  EXPECT_EQ(Receive(c.client.get(), 4), "1234");
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 2));

  // Reading exactly what FIONREAD counted leaves nothing: no notice.
  const uint32_t n = Waiting(c.client.get());
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(Receive(c.client.get(), static_cast<int>(n)), "5abcabcabc");
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(c.client.get(), win::FD_READ), 2);

  // New data after the socket was drained is told again.
  ASSERT_TRUE(SendAll(c.server.get(), "z"));
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 3));
  EXPECT_EQ(Receive(c.client.get(), 100), "z");  // a short read drains
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(c.client.get(), win::FD_READ), 3);
}

TEST_F(AsyncSelectTest, AnInquiryThatFindsNothingReEnablesTheReadNotice) {
  Connection c = Connect();
  ASSERT_TRUE(SendAll(c.server.get(), "gone"));
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 1));
  // Another thread takes the data: this thread's bookkeeping never sees a
  // recv, as after a notice about data someone else already read.
  std::thread([&] { EXPECT_EQ(Receive(c.client.get(), 4), "gone"); }).join();
  EXPECT_EQ(Waiting(c.client.get()), 0u);
  ASSERT_TRUE(SendAll(c.server.get(), "new"));
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 2));
}

TEST_F(AsyncSelectTest, UrgentDataIsToldAsOutOfBand) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  ASSERT_EQ(win::send(c.server.get(), "!", 1, win::WS_MSG_OOB), 1);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_OOB, 1));
  char urgent = 0;
  EXPECT_EQ(win::recv(c.client.get(), &urgent, 1, win::WS_MSG_OOB), 1);
  EXPECT_EQ(urgent, '!');
}

// ------------------------------------------------------------------- write --

TEST_F(AsyncSelectTest, AWriteNoticeComesOnceAfterASendWouldBlockAndRoomCameBack) {
  const int32_t small = 4096;
  ASSERT_EQ(win::setsockopt(listener_.get(), 0xFFFF, win::WS_SO_RCVBUF, reinterpret_cast<const char*>(&small),
                            sizeof small),
            0);
  Connection c = Connect();
  ASSERT_EQ(win::setsockopt(c.client.get(), 0xFFFF, win::WS_SO_SNDBUF, reinterpret_cast<const char*>(&small),
                            sizeof small),
            0);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));

  const std::string chunk(16384, 'w');
  size_t sent = 0;
  int result = 0;
  for (int i = 0; i < 10000; ++i) {
    result = win::send(c.client.get(), chunk.data(), static_cast<int>(chunk.size()), 0);
    if (result == win::SOCKET_ERROR) break;
    sent += static_cast<size_t>(result);
  }
  ASSERT_EQ(result, win::SOCKET_ERROR);
  ASSERT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(c.client.get(), win::FD_WRITE), 1);

  // The peer takes everything; room comes back, and is told once.
  std::string buf(65536, '\0');
  size_t got = 0;
  while (got < sent) {
    const int n = win::recv(c.server.get(), buf.data(), static_cast<int>(buf.size()), 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 2));
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(c.client.get(), win::FD_WRITE), 2);
}

// ------------------------------------------------------------------ accept --

TEST_F(AsyncSelectTest, AcceptNoticeIsReArmedByAcceptAndTheTakenSocketInheritsTheRegistration) {
  ASSERT_EQ(win::WSAAsyncSelect(listener_.get(), window_.hwnd(), kSocketMsg, kListenMask), 0);
  Socket first = Socket::Tcp();
  Socket second = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(first.get(), port()), 0);
  ASSERT_EQ(ConnectLoopback(second.get(), port()), 0);
  ASSERT_TRUE(PumpUntilCount(listener_.get(), win::FD_ACCEPT, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(listener_.get(), win::FD_ACCEPT), 1);

  Socket taken(win::accept(listener_.get(), nullptr, nullptr));
  ASSERT_TRUE(taken.valid());
  // Another connection is still pending: told again at once.
  ASSERT_TRUE(PumpUntilCount(listener_.get(), win::FD_ACCEPT, 2));
  Socket takenToo(win::accept(listener_.get(), nullptr, nullptr));
  ASSERT_TRUE(takenToo.valid());
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(listener_.get(), win::FD_ACCEPT), 2);

  // The taken socket is non-blocking and reports to the same window and
  // message with the listener's mask (so a close, but no read).
  char c = 0;
  EXPECT_EQ(win::recv(taken.get(), &c, 1, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK);
  ASSERT_TRUE(SendAll(first.get(), "x"));
  first.Close();
  ASSERT_TRUE(PumpUntil([&] { return Waiting(taken.get()) == 1; }));
  PumpFor(kQuiet);
  // The unread byte holds the close back, as it does under a read notice.
  EXPECT_TRUE(NotesFor(taken.get()).empty());
  EXPECT_EQ(win::recv(taken.get(), &c, 1, 0), 1);
  ASSERT_TRUE(PumpUntilCount(taken.get(), win::FD_CLOSE, 1));
  EXPECT_EQ(NotesFor(taken.get()), std::vector<Note>{kClosed});

  Socket third = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(third.get(), port()), 0);
  ASSERT_TRUE(PumpUntilCount(listener_.get(), win::FD_ACCEPT, 3));
}

// A socket the reactor cannot watch would never be heard of: the
// registration fails instead, and a later one starts afresh.
TEST_F(AsyncSelectTest, ARegistrationTheKernelRefusesFailsAndALaterOneWorks) {
  Socket client = Socket::Tcp();
  win::fault::FailNext("epoll_ctl");
  EXPECT_EQ(win::WSAAsyncSelect(client.get(), window_.hwnd(), kSocketMsg, kStreamMask), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAENOBUFS);
  ASSERT_EQ(win::WSAAsyncSelect(client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  const int result = ConnectLoopback(client.get(), port());
  EXPECT_TRUE(result == 0 || win::WSAGetLastError() == win::WSAEWOULDBLOCK);
  ASSERT_TRUE(PumpUntilCount(client.get(), win::FD_CONNECT, 1));
  win::fault::Reset();
}

// The socket an accept takes inherits the registration; when that cannot
// be made the accept still succeeds, its last error untouched, and the
// socket's own registration later is made afresh.
TEST_F(AsyncSelectTest, ATakenSocketWhoseRegistrationFailsIsRegisteredAfreshLater) {
  ASSERT_EQ(win::WSAAsyncSelect(listener_.get(), window_.hwnd(), kSocketMsg, kListenMask), 0);
  Socket client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(client.get(), port()), 0);
  ASSERT_TRUE(PumpUntilCount(listener_.get(), win::FD_ACCEPT, 1));
  win::fault::FailNext("epoll_ctl");
  win::WSASetLastError(0);
  Socket taken(win::accept(listener_.get(), nullptr, nullptr));
  ASSERT_TRUE(taken.valid());
  EXPECT_EQ(win::WSAGetLastError(), 0);
  ASSERT_TRUE(SendAll(client.get(), "x"));
  PumpFor(kQuiet);
  EXPECT_TRUE(NotesFor(taken.get()).empty());
  ASSERT_EQ(win::WSAAsyncSelect(taken.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  ASSERT_TRUE(PumpUntilCount(taken.get(), win::FD_READ, 1));
  win::fault::Reset();
}

// ------------------------------------------------------------------- close --

enum class Drain { ShortRead, ExactInquiry, ReadToTheEnd };

struct DrainCase {
  const char* what;
  Drain drain;
};

void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.what; }

class PeerCloseTest : public AsyncSelectTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(PeerCloseTest, CloseIsToldOnlyAfterTheDataBeforeItWasRead) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  ASSERT_TRUE(SendAll(c.server.get(), "abc"));
  c.server.Close();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(c.client.get(), win::FD_CLOSE), 0);

  switch (GetParam().drain) {
    case Drain::ShortRead:
      EXPECT_EQ(Receive(c.client.get(), 100), "abc");
      break;
    case Drain::ExactInquiry:
      ASSERT_EQ(Waiting(c.client.get()), 3u);
      EXPECT_EQ(Receive(c.client.get(), 3), "abc");
      break;
    case Drain::ReadToTheEnd:
      EXPECT_EQ(Receive(c.client.get(), 3), "abc");
      PumpFor(kQuiet);  // whether the end is known yet or not, one more read sees it
      EXPECT_EQ(Receive(c.client.get(), 3), "");
      break;
  }
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable, kReadable, kClosed}));
}

INSTANTIATE_TEST_SUITE_P(Drains, PeerCloseTest,
                         ::testing::Values(DrainCase{"short_read", Drain::ShortRead},
                                           DrainCase{"exact_inquiry", Drain::ExactInquiry},
                                           DrainCase{"read_to_the_end", Drain::ReadToTheEnd}),
                         [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST_F(AsyncSelectTest, APeerCloseWithoutDataIsACloseAlone) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  c.server.Close();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable, kClosed}));
}

TEST_F(AsyncSelectTest, AResetClosesWithItsError) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  const win::LINGER abort{1, 0};
  ASSERT_EQ(win::setsockopt(c.server.get(), 0xFFFF, win::WS_SO_LINGER, reinterpret_cast<const char*>(&abort),
                            sizeof abort),
            0);
  c.server.Close();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()),
            (std::vector<Note>{kConnected, kWritable, {win::FD_CLOSE, win::WSAECONNRESET}}));
}

// ---------------------------------------------------- resets and shutdowns --

void Abort(Socket& s) {
  const win::LINGER abort{1, 0};
  ASSERT_EQ(win::setsockopt(s.get(), 0xFFFF, win::WS_SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort),
            0);
  s.Close();
}

const Note kReset{win::FD_CLOSE, win::WSAECONNRESET};

// Bytes and the reset behind them reach the socket before the loop looks:
// the reader hears of the bytes first, then of the reset.
TEST_F(AsyncSelectTest, AResetBehindUnreadDataIsToldAfterTheData) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  ASSERT_TRUE(SendAll(c.server.get(), "abc"));
  Abort(c.server);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable, kReadable, kReset}));
  // Linux keeps the bytes that came before the reset readable.
  EXPECT_EQ(Waiting(c.client.get()), 3u);
  EXPECT_EQ(Receive(c.client.get(), 3), "abc");
}

// After this side shut its receiving half, arriving bytes are no news; the
// peer's close still is.
TEST_F(AsyncSelectTest, AReceiveShutdownStopsTheReadNotice) {
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  ASSERT_EQ(win::shutdown(c.client.get(), win::WS_SD_RECEIVE), 0);
  ASSERT_TRUE(SendAll(c.server.get(), "ignored"));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable}));
  c.server.Close();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable, kClosed}));
}

// A connection reset as soon as it was made has still been made: the
// connect is told as done, and its end as a reset.
TEST_F(AsyncSelectTest, AResetRightAfterTheHandshakeIsAConnectThenAClose) {
  Socket client = Socket::Tcp();
  ASSERT_EQ(win::WSAAsyncSelect(client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  ASSERT_EQ(ConnectLoopback(client.get(), port()), win::SOCKET_ERROR);
  ASSERT_EQ(win::WSAGetLastError(), win::WSAEWOULDBLOCK) << "the connect completes in the loop";
  Socket server(win::accept(listener_.get(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());
  Abort(server);
  ASSERT_TRUE(PumpUntilCount(client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(client.get()), (std::vector<Note>{kConnected, kReset}));
}

// A receive or send that met the reset first takes the kernel's error; the
// close notice carries it all the same.
class ResetMetFirstTest : public AsyncSelectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResetMetFirstTest, TheCloseStillCarriesTheResetsError) {
  const bool bySend = GetParam();
  Connection c = Connect();
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_WRITE, 1));
  Abort(c.server);
  // Loopback has delivered the reset inside the close; the loop has not
  // looked at the socket since.
  char byte = 'x';
  const int result = bySend ? win::send(c.client.get(), &byte, 1, 0) : win::recv(c.client.get(), &byte, 1, 0);
  ASSERT_EQ(result, win::SOCKET_ERROR);
  ASSERT_EQ(win::WSAGetLastError(), win::WSAECONNRESET);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kConnected, kWritable, kReset}));
}

INSTANTIATE_TEST_SUITE_P(Calls, ResetMetFirstTest, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "Send" : "Receive"; });

// A connection reset before its holder registered it. Taken by accept from
// a selected listener it carries the listener's registration from the
// start, whose notices nobody heeds; the adopter's registration is told of
// the reset again, after the bytes that came before it.
class ResetBeforeAdoptionTest : public AsyncSelectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResetBeforeAdoptionTest, TheAdoptingRegistrationIsToldOfTheReset) {
  const bool withBytes = GetParam();
  Socket listening = Socket::Tcp();
  ASSERT_EQ(BindLoopback(listening.get()), 0);
  ASSERT_EQ(win::listen(listening.get(), 4), 0);
  ASSERT_EQ(win::WSAAsyncSelect(listening.get(), window_.hwnd(), kSocketMsg, win::FD_ACCEPT | win::FD_CLOSE), 0);
  Socket peer = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(peer.get(), LocalPort(listening.get())), 0);
  ASSERT_TRUE(PumpUntilCount(listening.get(), win::FD_ACCEPT, 1));
  Socket taken(win::accept(listening.get(), nullptr, nullptr));
  ASSERT_TRUE(taken.valid());
  if (withBytes) {
    ASSERT_TRUE(SendAll(peer.get(), "abc"));
  }
  Abort(peer);
  PumpFor(kQuiet);  // whatever the inherited registration posts is delivered and ignored
  tlsLog.Clear();
  constexpr int32_t kAdopterMsg = kSocketMsg + 2;
  ASSERT_EQ(win::WSAAsyncSelect(taken.get(), window_.hwnd(), kAdopterMsg, kStreamMask), 0);
  ASSERT_TRUE(PumpUntilCount(taken.get(), win::FD_CLOSE, 1, kAdopterMsg));
  PumpFor(kQuiet);
  const std::vector<Note> expected =
      withBytes ? std::vector<Note>{kReadable, kReset} : std::vector<Note>{kReset};
  EXPECT_EQ(NotesFor(taken.get(), kAdopterMsg), expected);
}

// Never registered before: the first registration finds the connection
// ended and says so, after the bytes that came before the reset.
TEST_P(ResetBeforeAdoptionTest, AFirstRegistrationIsToldOfTheResetToo) {
  const bool withBytes = GetParam();
  Connection c;
  c.client = Socket::Tcp();
  ASSERT_EQ(ConnectLoopback(c.client.get(), port()), 0);
  c.server = Socket(win::accept(listener_.get(), nullptr, nullptr));
  if (withBytes) {
    ASSERT_TRUE(SendAll(c.server.get(), "abc"));
  }
  Abort(c.server);
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
  PumpFor(kQuiet);
  const std::vector<Note> expected =
      withBytes ? std::vector<Note>{kReadable, kReset} : std::vector<Note>{kReset};
  EXPECT_EQ(NotesFor(c.client.get()), expected);
  // A socket that never connected is told nothing.
  Socket fresh = Socket::Tcp();
  ASSERT_EQ(win::WSAAsyncSelect(fresh.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  PumpFor(kQuiet);
  EXPECT_TRUE(NotesFor(fresh.get()).empty());
}

INSTANTIATE_TEST_SUITE_P(Bytes, ResetBeforeAdoptionTest, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "WithBytes" : "WithoutBytes"; });

// ---------------------------------------------------- registration changes --

// A connected pair made without a selection, with data and (optionally)
// the peer's close waiting, so that a registration finds both at once.
AsyncSelectTest::Connection PairWithDataWaiting(Socket& listener, bool peerCloses) {
  AsyncSelectTest::Connection c;
  c.client = Socket::Tcp();
  EXPECT_EQ(ConnectLoopback(c.client.get(), LocalPort(listener.get())), 0);
  c.server = Socket(win::accept(listener.get(), nullptr, nullptr));
  EXPECT_TRUE(SendAll(c.server.get(), "data"));
  if (peerCloses) c.server.Close();
  return c;
}

TEST_F(AsyncSelectTest, ARegistrationReportsWhatIsAlreadyThere) {
  Connection c = PairWithDataWaiting(listener_, true);
  ASSERT_TRUE(PumpUntil([&] { return Waiting(c.client.get()) == 4; }));
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kWritable, kReadable}));
  EXPECT_EQ(Receive(c.client.get(), 4), "data");
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_CLOSE, 1));
}

TEST_F(AsyncSelectTest, ANewRegistrationReplacesTheOldAndItsQueuedNotices) {
  constexpr int32_t kOtherMsg = kSocketMsg + 1;
  Connection c = PairWithDataWaiting(listener_, false);
  ASSERT_TRUE(PumpUntil([&] { return Waiting(c.client.get()) == 4; }));
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  // Queued, not yet delivered: replaced before the next pump.
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kOtherMsg, kStreamMask), 0);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 1, kOtherMsg));
  PumpFor(kQuiet);
  EXPECT_TRUE(NotesFor(c.client.get(), kSocketMsg).empty());
  EXPECT_EQ(NotesFor(c.client.get(), kOtherMsg), (std::vector<Note>{kWritable, kReadable}));
}

TEST_F(AsyncSelectTest, ARegistrationOnAnotherWindowReportsWhatTheGoneWindowNeverSaw) {
  Connection c = PairWithDataWaiting(listener_, false);
  ASSERT_TRUE(PumpUntil([&] { return Waiting(c.client.get()) == 4; }));
  {
    RecordingWindow gone;
    ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), gone.hwnd(), kSocketMsg, kStreamMask), 0);
  }  // destroyed with its queued notices
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  ASSERT_TRUE(PumpUntilCount(c.client.get(), win::FD_READ, 1));
  EXPECT_EQ(NotesFor(c.client.get()), (std::vector<Note>{kWritable, kReadable}));
  for (const Delivered& d : tlsLog.seen) EXPECT_EQ(d.hwnd, window_.hwnd());
}

TEST_F(AsyncSelectTest, MaskZeroCancelsAndDropsWhatIsQueued) {
  Connection c = PairWithDataWaiting(listener_, false);
  ASSERT_TRUE(PumpUntil([&] { return Waiting(c.client.get()) == 4; }));
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  uint32_t blocking = 0;
  EXPECT_EQ(win::ioctlsocket(c.client.get(), win::WS_FIONBIO, &blocking), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, 0), 0);
  ASSERT_TRUE(SendAll(c.server.get(), "more"));
  ASSERT_TRUE(PumpUntil([&] { return Waiting(c.client.get()) == 8; }));
  PumpFor(kQuiet);
  EXPECT_TRUE(NotesFor(c.client.get()).empty());
  EXPECT_EQ(Receive(c.client.get(), 8), "datamore");
  // Cancelled, it may be made blocking again.
  EXPECT_EQ(win::ioctlsocket(c.client.get(), win::WS_FIONBIO, &blocking), 0);
}

TEST_F(AsyncSelectTest, ClosingDropsQueuedNoticesSoALaterSocketOfTheSameNumberNeverSeesThem) {
  Connection c = PairWithDataWaiting(listener_, true);
  ASSERT_TRUE(PumpUntil([&] { return Waiting(c.client.get()) == 4; }));
  ASSERT_EQ(win::WSAAsyncSelect(c.client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  const win::SOCKET number = c.client.get();
  c.client.Close();  // FD_WRITE and FD_READ were queued for it
  // Linux hands out the lowest free number: the same one.
  Socket later = Socket::Tcp();
  EXPECT_EQ(later.get(), number);
  ASSERT_EQ(win::WSAAsyncSelect(later.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  PumpFor(kQuiet);
  EXPECT_TRUE(NotesFor(number).empty());
}

// --------------------------------------------------------------- datagrams --

TEST_F(AsyncSelectTest, DatagramNoticesFollowTheSameRules) {
  Socket receiver = Socket::Udp();
  ASSERT_EQ(BindLoopback(receiver.get()), 0);
  ASSERT_EQ(win::WSAAsyncSelect(receiver.get(), window_.hwnd(), kSocketMsg, win::FD_READ | win::FD_WRITE), 0);
  ASSERT_TRUE(PumpUntilCount(receiver.get(), win::FD_WRITE, 1));
  const auto to = Address(kLoopback, LocalPort(receiver.get()));
  Socket sender = Socket::Udp();
  ASSERT_EQ(win::sendto(sender.get(), "one", 3, 0, Raw(to), sizeof to), 3);
  ASSERT_EQ(win::sendto(sender.get(), "second", 6, 0, Raw(to), sizeof to), 6);
  ASSERT_TRUE(PumpUntilCount(receiver.get(), win::FD_READ, 1));
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(receiver.get(), win::FD_READ), 1);

  char buf[8];
  win::SOCKADDR_IN from{};
  int fromLen = sizeof from;
  EXPECT_EQ(Waiting(receiver.get()), 3u);
  EXPECT_EQ(win::recvfrom(receiver.get(), buf, 4, 0, reinterpret_cast<win::SOCKADDR*>(&from), &fromLen), 3);
  ASSERT_TRUE(PumpUntilCount(receiver.get(), win::FD_READ, 2));  // the second waits
  EXPECT_EQ(Waiting(receiver.get()), 6u);
  EXPECT_EQ(win::recvfrom(receiver.get(), buf, 7, 0, reinterpret_cast<win::SOCKADDR*>(&from), &fromLen), 6);
  PumpFor(kQuiet);
  EXPECT_EQ(NotesFor(receiver.get()), (std::vector<Note>{kWritable, kReadable, kReadable}));
}

// What FIONREAD reads ahead is what the receives get, with their senders;
// a datagram that comes while FD_READ is outstanding still gets its own.
TEST_F(AsyncSelectTest, DatagramsReadAheadByTheCountComeOutWhole) {
  Socket receiver = Socket::Udp();
  ASSERT_EQ(BindLoopback(receiver.get()), 0);
  ASSERT_EQ(win::WSAAsyncSelect(receiver.get(), window_.hwnd(), kSocketMsg, win::FD_READ | win::FD_WRITE), 0);
  const auto to = Address(kLoopback, LocalPort(receiver.get()));
  Socket sender = Socket::Udp();
  ASSERT_EQ(win::sendto(sender.get(), "first", 5, 0, Raw(to), sizeof to), 5);
  ASSERT_TRUE(PumpUntilCount(receiver.get(), win::FD_READ, 1));
  EXPECT_EQ(Waiting(receiver.get()), 5u);
  // Sent after the count took the first: its edge is gathered while
  // FD_READ is still outstanding.
  ASSERT_EQ(win::sendto(sender.get(), "second!", 7, 0, Raw(to), sizeof to), 7);
  PumpFor(kQuiet);
  EXPECT_EQ(CountOf(receiver.get(), win::FD_READ), 1);

  char buf[16] = {};
  win::SOCKADDR_IN from{};
  int fromLen = sizeof from;
  ASSERT_EQ(win::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<win::SOCKADDR*>(&from), &fromLen), 5);
  EXPECT_EQ(std::string(buf, 5), "first");
  EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
  EXPECT_EQ(win::ntohs(from.sin_port), LocalPort(sender.get()));
  ASSERT_TRUE(PumpUntilCount(receiver.get(), win::FD_READ, 2)) << "the second was not announced";
  EXPECT_EQ(Waiting(receiver.get()), 7u);
  from = {};
  EXPECT_EQ(win::recvfrom(receiver.get(), buf, sizeof buf, win::WS_MSG_PEEK, reinterpret_cast<win::SOCKADDR*>(&from),
                          &fromLen),
            7);
  EXPECT_EQ(from.sin_addr.s_addr, kLoopback);
  EXPECT_EQ(Waiting(receiver.get()), 7u) << "a peek takes nothing";
  EXPECT_EQ(win::recv(receiver.get(), buf, 3, 0), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEMSGSIZE);
  EXPECT_EQ(std::string(buf, 3), "sec");
  EXPECT_EQ(Waiting(receiver.get()), 0u) << "the cut datagram is gone";

  // Nothing waits now; the next datagram is announced by its own edge.
  PumpFor(kQuiet);
  ASSERT_EQ(win::sendto(sender.get(), "third", 5, 0, Raw(to), sizeof to), 5);
  ASSERT_TRUE(PumpUntilCount(receiver.get(), win::FD_READ, 4));  // the peek's and the third's
  EXPECT_EQ(win::recv(receiver.get(), buf, sizeof buf, 0), 5);
}

// Two datagram sockets of one thread counted before either receives: what
// each read ahead (two datagrams, with their senders) stays its own.
TEST_F(AsyncSelectTest, DatagramsReadAheadByTwoSocketsStayApart) {
  Socket receivers[2] = {Socket::Udp(), Socket::Udp()};
  Socket senders[2] = {Socket::Udp(), Socket::Udp()};
  const char* const texts[2][2] = {{"one", "two!"}, {"alpha", "beta!!"}};
  for (int r = 0; r < 2; ++r) {
    ASSERT_EQ(BindLoopback(receivers[r].get()), 0);
    ASSERT_EQ(win::WSAAsyncSelect(receivers[r].get(), window_.hwnd(), kSocketMsg, win::FD_READ), 0);
    const auto to = Address(kLoopback, LocalPort(receivers[r].get()));
    for (const char* text : texts[r]) {
      const int len = static_cast<int>(std::strlen(text));
      ASSERT_EQ(win::sendto(senders[r].get(), text, len, 0, Raw(to), sizeof to), len);
    }
  }
  for (const Socket& receiver : receivers) ASSERT_TRUE(PumpUntilCount(receiver.get(), win::FD_READ, 1));
  EXPECT_EQ(Waiting(receivers[0].get()), 3u);
  EXPECT_EQ(Waiting(receivers[1].get()), 5u);
  for (int r = 0; r < 2; ++r) {
    for (const char* text : texts[r]) {
      char buf[16] = {};
      win::SOCKADDR_IN from{};
      int fromLen = sizeof from;
      const int got =
          win::recvfrom(receivers[r].get(), buf, sizeof buf, 0, reinterpret_cast<win::SOCKADDR*>(&from), &fromLen);
      EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max(got, 0))), text);
      EXPECT_EQ(win::ntohs(from.sin_port), LocalPort(senders[r].get()));
    }
  }
}

// An ICMP report about an earlier datagram (Linux queues one only on a
// connected datagram socket) is kept from the count and the receive that
// follow: they read the datagram behind it.
TEST_F(AsyncSelectTest, ADatagramBehindAnUnreachablePortReportIsRead) {
  Socket peer = Socket::Udp();
  ASSERT_EQ(BindLoopback(peer.get()), 0);
  const uint16_t peerPort = LocalPort(peer.get());
  Socket receiver = Socket::Udp();
  ASSERT_EQ(BindLoopback(receiver.get()), 0);
  const auto there = Address(kLoopback, peerPort);
  ASSERT_EQ(win::connect(receiver.get(), Raw(there), sizeof there), 0);
  ASSERT_EQ(win::WSAAsyncSelect(receiver.get(), window_.hwnd(), kSocketMsg, win::FD_READ), 0);
  peer.Close();
  // The report is queued on the socket before any edge of it is gathered.
  ASSERT_EQ(win::send(receiver.get(), "x", 1, 0), 1);
  pollfd p{receiver.get(), 0, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  ASSERT_TRUE(p.revents & POLLERR);
  // The peer's port again, with a datagram.
  Socket again = Socket::Udp();
  ASSERT_EQ(BindLoopback(again.get(), peerPort), 0);
  const auto to = Address(kLoopback, LocalPort(receiver.get()));
  ASSERT_EQ(win::sendto(again.get(), "behind", 6, 0, Raw(to), sizeof to), 6);
  // Until the kernel holds it (its own count leaves the report in place).
  int queued = 0;
  for (int i = 0; i < 1000 && queued == 0; ++i) {
    ASSERT_EQ(::ioctl(receiver.get(), FIONREAD, &queued), 0);
    if (queued == 0) ::usleep(1000);
  }
  ASSERT_EQ(queued, 6);
  EXPECT_EQ(Waiting(receiver.get()), 6u);
  char buf[8];
  EXPECT_EQ(win::recv(receiver.get(), buf, sizeof buf, 0), 6);
}

// -------------------------------------------------------------- arguments --

TEST_F(AsyncSelectTest, RegistrationArgumentsAreChecked) {
  Socket s = Socket::Tcp();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const struct {
    const char* what;
    win::SOCKET s;
    win::HWND hwnd;
    int error;
  } cases[] = {
      {"not one of our sockets", pipeFds[0], window_.hwnd(), win::WSAENOTSOCK},
      {"standard input", 0, window_.hwnd(), win::WSAENOTSOCK},
      {"no window", s.get(), 0, win::WSAEINVAL},
      {"the desktop", s.get(), win::GetDesktopWindow(), win::WSAEINVAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::WSAAsyncSelect(c.s, c.hwnd, kSocketMsg, kStreamMask), win::SOCKET_ERROR) << c.what;
    EXPECT_EQ(win::WSAGetLastError(), c.error) << c.what;
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  win::fault::FailNext("WSAAsyncSelect");
  EXPECT_EQ(win::WSAAsyncSelect(s.get(), window_.hwnd(), kSocketMsg, kStreamMask), win::SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
  uint32_t blocking = 0;
  EXPECT_EQ(win::ioctlsocket(s.get(), win::WS_FIONBIO, &blocking), 0);  // nothing was registered
}

TEST_F(AsyncSelectTest, ASelectedSocketStaysWithItsThread) {
  Socket s = Socket::Tcp();
  ASSERT_EQ(win::WSAAsyncSelect(s.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
  std::thread([&] {
    EXPECT_EQ(win::closesocket(s.get()), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
    RecordingWindow there;
    EXPECT_EQ(win::WSAAsyncSelect(s.get(), there.hwnd(), kSocketMsg, kStreamMask), win::SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), win::WSAEINVAL);
  }).join();
  EXPECT_EQ(win::closesocket(s.release()), 0);

  // A thread that ends gives its selections up.
  Socket orphan = Socket::Tcp();
  std::thread([&] {
    RecordingWindow there;
    EXPECT_EQ(win::WSAAsyncSelect(orphan.get(), there.hwnd(), kSocketMsg, kStreamMask), 0);
  }).join();
  EXPECT_EQ(win::closesocket(orphan.release()), 0);
}

}  // namespace
