// A selected, connected stream socket answers FIONREAD by reading ahead and
// serves the next recv from what it read. Whatever a reader sees must be
// what the kernel alone would have shown: each scenario runs on a selected
// socket and on one that is not selected (answered by the kernel), and the
// two readers must see the same counts, bytes and errors.

#include "SocketFixture.h"
#include "platform/win.h"
#include "support/Pump.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nwtest;

constexpr int32_t kStreamMask = win::FD_READ | win::FD_WRITE | win::FD_OOB | win::FD_CONNECT | win::FD_CLOSE;

// What a reader saw, step by step: counts, bytes, error numbers.
using Trace = std::vector<std::string>;

class ReadAheadTest : public WinsockTest {
 protected:
  struct Pair {
    Socket client;
    Socket server;
  };

  // A connected pair; the client is selected on the window when `selected`.
  Pair Connect(bool selected, int receiveBuffer) {
    Pair p;
    p.client = Socket::Tcp();
    if (receiveBuffer > 0) {
      EXPECT_EQ(win::setsockopt(p.client.get(), 0xFFFF, win::WS_SO_RCVBUF,
                                reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer),
                0);
    }
    if (selected) {
      EXPECT_EQ(win::WSAAsyncSelect(p.client.get(), window_.hwnd(), kSocketMsg, kStreamMask), 0);
    }
    const int result = ConnectLoopback(p.client.get(), LocalPort(listener_.get()));
    EXPECT_TRUE(result == 0 || win::WSAGetLastError() == win::WSAEWOULDBLOCK);
    p.server = Socket(win::accept(listener_.get(), nullptr, nullptr));
    EXPECT_TRUE(p.server.valid());
    if (selected) {
      EXPECT_TRUE(PumpUntil([&] { return CountOf(p.client.get(), win::FD_WRITE) >= 1; }));
    }
    return p;
  }

  // Waits until the reader's socket has something to tell: the selected one
  // through its read notice (the peer's close is in by then on loopback),
  // the other one through the kernel.
  bool Ready(const Pair& p, bool selected, bool peerEnds) {
    if (selected) return PumpUntil([&] { return CountOf(p.client.get(), win::FD_READ) >= 1; });
    pollfd fd{p.client.get(), static_cast<short>(peerEnds ? POLLRDHUP : POLLIN), 0};
    return ::poll(&fd, 1, 5000) == 1;
  }

  static std::string Count(win::SOCKET s) {
    uint32_t n = 0;
    if (win::ioctlsocket(s, win::WS_FIONREAD, &n) != 0) return "count error " + std::to_string(win::WSAGetLastError());
    return "count " + std::to_string(n);
  }

  static std::string Read(win::SOCKET s, int len, int flags = 0) {
    std::string buf(static_cast<size_t>(len), '\0');
    const int n = win::recv(s, buf.data(), len, flags);
    if (n < 0) return "error " + std::to_string(win::WSAGetLastError());
    return "read " + buf.substr(0, static_cast<size_t>(n));
  }

  // The scenario on both kinds of reader, compared.
  void Compare(int receiveBuffer, const std::function<void(Pair&)>& peer, bool peerEnds,
               const std::function<void(win::SOCKET, Trace&)>& reader) {
    Trace traces[2];
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(selected ? "selected" : "not selected");
      Pair p = Connect(selected, receiveBuffer);
      peer(p);
      ASSERT_TRUE(Ready(p, selected, peerEnds));
      reader(p.client.get(), traces[selected]);
    }
    EXPECT_EQ(traces[true], traces[false]);
    EXPECT_FALSE(traces[false].empty());
  }

  void SetUp() override {
    WinsockTest::SetUp();
    listener_ = Listener();
  }

  Socket listener_;
  RecordingWindow window_;
};

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

TEST_F(ReadAheadTest, PartsAndPeeksComeInOrder) {
  Compare(
      0, [](Pair& p) { ASSERT_TRUE(SendAll(p.server.get(), "0123456789")); }, false,
      [](win::SOCKET s, Trace& t) {
        t.push_back(Count(s));
        t.push_back(Read(s, 3, win::WS_MSG_PEEK));
        t.push_back(Read(s, 4));
        t.push_back(Count(s));
        t.push_back(Read(s, 20, win::WS_MSG_PEEK));
        t.push_back(Read(s, 20));
      });
}

// Two sockets of one thread counted before they are received: what one
// read ahead survives the other's read ahead, whole, in order and apart
// from the other's bytes, part-received or peeked at or not.
TEST_F(ReadAheadTest, CountsOfTwoSocketsBeforeTheirReceivesKeepEachOnesBytes) {
  Pair a = Connect(true, 0);
  Pair b = Connect(true, 0);
  ASSERT_TRUE(SendAll(a.server.get(), "first stream"));
  ASSERT_TRUE(SendAll(b.server.get(), "second"));
  ASSERT_TRUE(Ready(a, true, false));
  ASSERT_TRUE(Ready(b, true, false));
  const win::SOCKET first = a.client.get();
  const win::SOCKET second = b.client.get();
  const Trace seen = {Count(first),       Read(first, 5),  Count(second),    Read(second, 3, win::WS_MSG_PEEK),
                      Count(first),       Read(first, 20), Read(second, 20), Count(second)};
  const Trace expected = {"count 12", "read first", "count 6", "read sec",
                          "count 7",  "read  stream", "read second", "count 0"};
  EXPECT_EQ(seen, expected);
}

// More than the read-ahead takes in one go: the count covers all of it and
// one recv of that count gives all of it.
TEST_F(ReadAheadTest, ACountBeyondOneReadAheadIsWholeAndInOrder) {
  const std::string bytes = Pattern(300 * 1000);
  Compare(
      4 * 1024 * 1024,
      [&](Pair& p) {
        std::thread sender([&] { EXPECT_TRUE(SendAll(p.server.get(), bytes)); });
        sender.join();
      },
      false,
      [&](win::SOCKET s, Trace& t) {
        // Loopback may still be moving the last segments: wait for them all.
        uint32_t n = 0;
        ASSERT_TRUE(PumpUntil([&] { return win::ioctlsocket(s, win::WS_FIONREAD, &n) == 0 && n == bytes.size(); }));
        t.push_back(Count(s));
        t.push_back(Read(s, static_cast<int>(bytes.size())) == "read " + bytes ? "all in order" : "different");
        t.push_back(Count(s));
      });
}

// A stream in large pieces, then small ones, then the end: counts, parts
// read with a smaller length, peeks and the bytes still waiting at the
// peer's close are what the kernel alone shows, whether the selected
// socket reads ahead or (for the large pieces) leaves the bytes in the
// kernel for the receive.
TEST_F(ReadAheadTest, LargePiecesThenSmallOnesThenTheEndKeepCountsAndOrder) {
  const std::size_t pieces[] = {300 * 1000, 200 * 1000, 50, 150 * 1000, 30 * 1000};
  const std::string bytes = Pattern(std::accumulate(std::begin(pieces), std::end(pieces), std::size_t{0}));
  Trace traces[2];
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selected" : "not selected");
    Pair p = Connect(selected, 4 * 1024 * 1024);
    Trace& t = traces[selected];
    const win::SOCKET s = p.client.get();
    std::size_t sent = 0;
    for (const std::size_t piece : pieces) {
      const std::string part = bytes.substr(sent, piece);
      sent += piece;
      std::thread sender([&] { EXPECT_TRUE(SendAll(p.server.get(), part)); });
      sender.join();
      const bool last = sent == bytes.size();
      if (last) p.server.Close();
      // Loopback may still be moving the last segments: wait for them all.
      uint32_t n = 0;
      ASSERT_TRUE(PumpUntil([&] { return win::ioctlsocket(s, win::WS_FIONREAD, &n) == 0 && n == part.size(); }));
      t.push_back(Count(s));
      t.push_back(Read(s, 5, win::WS_MSG_PEEK));
      // A part first, then the rest with a length beyond it.
      const int first = static_cast<int>(part.size() / 3);
      const std::string front = Read(s, first);
      const std::string rest = Read(s, static_cast<int>(part.size()) + 100);
      t.push_back(front + rest.substr(5) == "read " + part ? "all in order" : "different");
      t.push_back(Count(s));
    }
    t.push_back(Read(s, 100));
  }
  EXPECT_EQ(traces[true], traces[false]);
  EXPECT_EQ(traces[false].back(), "read ");
}

TEST_F(ReadAheadTest, DataBeforeTheEndOfTheStreamComesFirst) {
  Compare(
      0,
      [](Pair& p) {
        ASSERT_TRUE(SendAll(p.server.get(), "last words"));
        p.server.Close();
      },
      true,
      [](win::SOCKET s, Trace& t) {
        t.push_back(Count(s));
        t.push_back(Read(s, 4));
        t.push_back(Read(s, 100));
        t.push_back(Read(s, 100));
        t.push_back(Count(s));
      });
}

// A reset: the data that came before it is read first. The selection has
// taken the reset's error for its FD_CLOSE (which carries 10054), so the
// selected reader then finds the end of the stream, as it did before it
// read ahead; the kernel alone hands the error to the next recv.
TEST_F(ReadAheadTest, AResetAfterDataGivesTheDataFirst) {
  Pair p = Connect(true, 0);
  ASSERT_TRUE(SendAll(p.server.get(), "before"));
  const win::LINGER abort{1, 0};
  ASSERT_EQ(win::setsockopt(p.server.get(), 0xFFFF, win::WS_SO_LINGER, reinterpret_cast<const char*>(&abort),
                            sizeof abort),
            0);
  p.server.Close();
  ASSERT_TRUE(PumpUntil([&] { return CountOf(p.client.get(), win::FD_CLOSE) >= 1; }));
  EXPECT_EQ(NotesFor(p.client.get()).back(), (Note{win::FD_CLOSE, win::WSAECONNRESET}));
  const win::SOCKET s = p.client.get();
  EXPECT_EQ((Trace{Count(s), Read(s, 3), Read(s, 100), Read(s, 100)}),
            (Trace{"count 6", "read bef", "read ore", "read "}));
}

}  // namespace
