// A handler of each of nwTLS's events releases the TLS object and its TCP
// object: the raise that called it ends there, nothing more is raised, and
// nothing is left behind (the sanitizers watch).
#include "TlsTestSupport.h"

using namespace nwtest;

namespace {

struct ReleaseCase {
  const char* event;
  Style style;
  const char* serverName;  // a wrong one fails the verification
  bool withCA;
  // What the server does once secured.
  bool sends;
  bool closeNotify;
};

class TlsReleaseInHandler : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(TlsReleaseInHandler, ReleasingBothObjectsEndsTheRaise) {
  NW_REQUIRE_TLS();
  const ReleaseCase& c = GetParam();
  TestTlsServer server(TlsFile("server.pem"), TlsFile("server.key"));
  auto tcp = nwTCP::New();
  tcp->UseBuffer(c.style == Style::Buffered);
  auto tls = nwTLS::New();
  tls->UseTCP(tcp);
  if (c.withCA) tls->CAFile(TlsFile("ca.pem"));
  tls->ServerName(c.serverName);
  TlsLog log(*tls, *tcp);
  const std::string event = c.event;
  bool released = false;
  std::size_t eventsBefore = 0;
  int dataBefore = 0;
  const auto release = [&] {
    released = true;
    eventsBefore = log.events.size();
    dataBefore = log.dataEvents;
    tls.reset();
    tcp.reset();
  };
  std::vector<nw::Subscription> subs;
  if (event == "Secured") subs.push_back(tls->Secured.Connect(release));
  if (event == "ClosedClean") subs.push_back(tls->ClosedClean.Connect(release));
  if (event == "TLSError") subs.push_back(tls->TLSError.Connect([&](int32_t&, std::string&) { release(); }));
  if (event == "CertificateError") {
    subs.push_back(tls->CertificateError.Connect([&](int32_t&, std::string&, nw::Boolean& accept) {
      accept = true;  // left as set: the released object goes no further
      release();
    }));
  }
  if (event == "DataArrival") subs.push_back(tls->DataArrival.Connect([&](int32_t&) { release(); }));
  if (event == "RawDataStream") {
    subs.push_back(tls->RawDataStream.Connect([&](nw::ByteArray&, int32_t&, nw::Boolean&) { release(); }));
  }
  if (c.sends) server.Send("data\n");
  if (c.closeNotify) {
    server.CloseNotify();
    server.CloseWhenSent();
  }
  tcp->wsConnect("127.0.0.1", server.Port());
  ASSERT_TRUE(server.Run([&] { return released; })) << ::testing::PrintToString(log.events);
  // The server sees the connection end, and the library has nothing left
  // to raise.
  server.Run([&] { return server.PeerClosed(); }, std::chrono::seconds(5));
  PumpFor(std::chrono::milliseconds(50));
  // Only the TCP object's Closed of the close under way may follow.
  for (std::size_t i = eventsBefore; i < log.events.size(); ++i) EXPECT_EQ(log.events[i], "Closed") << i;
  EXPECT_EQ(log.dataEvents, dataBefore);
  if (event != "DataArrival" && event != "RawDataStream") {
    ASSERT_GT(eventsBefore, 0u);
    EXPECT_EQ(log.events[eventsBefore - 1].substr(0, event.size()), event) << ::testing::PrintToString(log.events);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, TlsReleaseInHandler,
    ::testing::Values(ReleaseCase{"Secured", Style::Buffered, "tls.nw.test", true, false, false},
                      ReleaseCase{"CertificateError", Style::Buffered, "wrong.nw.test", true, false, false},
                      ReleaseCase{"TLSError", Style::Buffered, "tls.nw.test", false, false, false},
                      ReleaseCase{"DataArrival", Style::Buffered, "tls.nw.test", true, true, false},
                      ReleaseCase{"RawDataStream", Style::Raw, "tls.nw.test", true, true, false},
                      ReleaseCase{"ClosedClean", Style::Raw, "tls.nw.test", true, false, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.event); });

}  // namespace
