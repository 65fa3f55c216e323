// nwTLS against the tests' own TLS server (TlsTestSupport.h): a large echo
// byte-exact in both receive styles, records that arrive a byte per read,
// the peer's close with and without close_notify, and a peer that stops
// or closes in the middle of the hand-shake.
#include "TlsTestSupport.h"

#include "norvane5/ErrorNumbers.h"

using namespace nwtest;
namespace errors = nw::errors;

namespace {

class TlsTransfer : public ::testing::TestWithParam<Style> {
 protected:
  void SetUp() override {
    NW_REQUIRE_TLS();
    server = std::make_unique<TestTlsServer>(TlsFile("server.pem"), TlsFile("server.key"));
    tcp = nwTCP::New();
    tcp->UseBuffer(GetParam() == Style::Buffered);
    tls = nwTLS::New();
    tls->UseTCP(tcp);
    tls->CAFile(TlsFile("ca.pem"));
    tls->ServerName("tls.nw.test");
    log = std::make_unique<TlsLog>(*tls, *tcp);
  }

  bool Connect() {
    tcp->wsConnect("127.0.0.1", server->Port());
    return server->Run([&] { return log->Has("Secured") || log->Has("Closed"); }) && log->Has("Secured");
  }

  std::unique_ptr<TestTlsServer> server;
  std::shared_ptr<nwTCP> tcp;
  std::shared_ptr<nwTLS> tls;
  std::unique_ptr<TlsLog> log;
};

TEST_P(TlsTransfer, SixteenMegabytesComeBackByteExact) {
  server->echo = true;
  ASSERT_TRUE(Connect()) << ::testing::PrintToString(log->events);
  const std::string data = Pattern(16 << 20, 25);
  // Driven by the events alone: what a cut-short send did not take goes
  // again at SendReady.
  std::size_t offered = 0;
  std::size_t chunk = 0;
  int cutShort = 0;
  const auto sendMore = [&] {
    while (offered < data.size()) {
      chunk = std::min<std::size_t>(1 << 20, data.size() - offered);
      bool stopped = false;
      auto progress = tls->SendProgress.Connect([&](int32_t& sent, int32_t&) {
        offered += static_cast<std::size_t>(sent);
        stopped = true;
        ++cutShort;
      });
      auto complete = tls->SendComplete.Connect([&] { offered += chunk; });
      tls->wsSendData(nw::ByteArray(data.begin() + static_cast<std::ptrdiff_t>(offered),
                                    data.begin() + static_cast<std::ptrdiff_t>(offered + chunk)));
      if (stopped) return;
    }
  };
  auto ready = tls->SendReady.Connect(sendMore);
  sendMore();
  ASSERT_TRUE(server->Run([&] { return log->data.size() >= data.size() || log->Has("Closed"); },
                          std::chrono::seconds(120)));
  EXPECT_EQ(offered, data.size());
  EXPECT_EQ(server->received.size(), data.size());
  ASSERT_EQ(log->data.size(), data.size());
  EXPECT_TRUE(log->data == data) << "the bytes came back changed";
  EXPECT_EQ(log->miscounted, 0);
  EXPECT_EQ(log->misshaped, 0);
  EXPECT_GT(cutShort, 0) << "the TCP object never cut a send short: SendReady went untested";
  EXPECT_TRUE(log->errors.empty());
}

// Records larger than a third of the socket's send buffer (an nwTCP's
// stored 9,898 bytes are far below one 64 KiB send) go to the TCP object in
// several sends. A handler of the first that lets the TCP object go ends
// the session there: no later piece goes to the TCP object, and the send
// raises nothing more.
TEST_P(TlsTransfer, LettingTheTcpObjectGoBetweenPiecesStopsTheRecords) {
  ASSERT_TRUE(Connect()) << ::testing::PrintToString(log->events);
  int tcpSends = 0;
  const auto let = [&] {
    ++tcpSends;
    tls->ReleaseTCP();
  };
  auto whole = tcp->SendComplete.Connect(let);
  auto part = tcp->SendProgress.Connect([&](int32_t&, int32_t&) { let(); });
  int tlsEvents = 0;
  auto complete = tls->SendComplete.Connect([&] { ++tlsEvents; });
  auto progress = tls->SendProgress.Connect([&](int32_t&, int32_t&) { ++tlsEvents; });
  tls->wsSendData(nw::ByteArray(64 << 10, 'p'));
  EXPECT_EQ(tcpSends, 1);
  EXPECT_EQ(tlsEvents, 0);
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  EXPECT_TRUE(log->errors.empty());
}

TEST_P(TlsTransfer, RecordsSplitAtEveryByteStillComeOutWhole) {
  tcp->UseByteCounting(true);
  server->byteAtATime = true;
  std::weak_ptr<nwTCP> weak = tcp;
  server->clientReads = [weak] {
    auto held = weak.lock();
    return held ? held->BytesReceived() : 0;
  };
  ASSERT_TRUE(Connect()) << ::testing::PrintToString(log->events);
  server->Send("split at every byte\n");
  ASSERT_TRUE(server->Run([&] { return log->data.size() >= 20 || log->Has("Closed"); }));
  EXPECT_EQ(log->data, "split at every byte\n");
  EXPECT_EQ(log->miscounted, 0);
  // Every byte was a read of its own: the hand-shake's and the record's.
  EXPECT_GT(tcp->BytesReceived(), 500);
}

TEST_P(TlsTransfer, ClosedCleanTellsCloseNotifyFromABareClose) {
  for (const bool closeNotify : {true, false}) {
    SCOPED_TRACE(closeNotify ? "close_notify" : "bare close");
    server = std::make_unique<TestTlsServer>(TlsFile("server.pem"), TlsFile("server.key"));
    log->events.clear();
    log->data.clear();
    ASSERT_TRUE(Connect()) << ::testing::PrintToString(log->events);
    server->Send("last words\n");
    if (closeNotify) server->CloseNotify();
    server->CloseWhenSent();
    ASSERT_TRUE(server->Run([&] { return log->Has("Closed"); })) << ::testing::PrintToString(log->events) << log->data;
    EXPECT_EQ(log->data, "last words\n");
    if (closeNotify) {
      EXPECT_EQ(log->events, (Seq{"Secured", "ClosedClean", "Closed"}));
    } else {
      EXPECT_EQ(log->events, (Seq{"Secured", "Closed"}));
    }
    EXPECT_TRUE(log->errors.empty());
  }
}

TEST_P(TlsTransfer, ShutdownSendsCloseNotifyAndCloses) {
  ASSERT_TRUE(Connect());
  tls->wsSendData(std::string("before the end"));
  tls->Shutdown();
  ASSERT_TRUE(server->Run([&] { return log->Has("Closed"); })) << ::testing::PrintToString(log->events);
  EXPECT_EQ(server->received, "before the end");
  EXPECT_TRUE(server->GotCloseNotify());
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  // The server answered with its own.
  EXPECT_EQ(log->events, (Seq{"Secured", "ClosedClean", "Closed"}));
}

INSTANTIATE_TEST_SUITE_P(Styles, TlsTransfer, ::testing::Values(Style::Buffered, Style::Raw),
                         [](const auto& testInfo) { return StyleName(testInfo.param); });

// A peer that takes the connection and then says nothing, or closes.
TEST(TlsHandshake, APeerThatFallsSilentTimesOutAndOneThatClosesIsTold) {
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closes" : "falls silent");
    Fd listener = Listen();
    auto tcp = nwTCP::New();
    auto tls = nwTLS::New();
    tls->UseTCP(tcp);
    tls->HandshakeTimeOut(1);
    TlsLog log(*tls, *tcp);
    tcp->wsConnect("127.0.0.1", std::to_string(PortOf(listener.get())));
    Fd peer = AcceptFrom(listener);
    ASSERT_TRUE(peer.valid());
    // The ClientHello comes, and no answer goes.
    ASSERT_FALSE(ReadBytes(peer, 5).empty());
    const auto started = std::chrono::steady_clock::now();
    if (closes) peer.Close();
    ASSERT_TRUE(log.Await("Closed", std::chrono::seconds(10)));
    if (closes) {
      // The TLS object hears the TCP object's Closed before this test does.
      EXPECT_EQ(log.events, (Seq{"TLSError(13007)", "Closed"}));
    } else {
      EXPECT_EQ(log.events, (Seq{"TLSError(13003)", "Closed"}));
      EXPECT_EQ(log.errorTexts.at(0), "TLS hand-shake timed out");
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(tls->State(), nwTLSIdle);
  }
}

}  // namespace
