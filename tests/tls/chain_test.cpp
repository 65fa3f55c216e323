// nwTLS behind a SOCKS object on the same TCP object (through the test
// run's Dante to its s_server), and STARTTLS: a plaintext exchange first,
// then the hand-shake on the connected TCP objects, the library on both
// ends.
#include "TlsTestSupport.h"

#include "norvane5/nwSOCKS4.h"
#include "norvane5/nwSOCKS5.h"

using namespace nwtest;

namespace {

// One row of the table below: name becomes the test's suffix, socksVersion picks the proxy class,
// and style decides whether bytes come through DataArrival or RawDataStream.
struct ChainCase {
  const char* name;
  int socksVersion;
  bool tlsFirst;  // the TLS object attached before the SOCKS object
  Style style;
};

class TlsThroughProxy : public ::testing::TestWithParam<ChainCase> {};

// Runs one case for either SOCKS class. Both objects share one TCP object; TlsLog gathers their
// events in one list, so the order of the proxy's success and the hand-shake can be compared
// exactly.
template <class Proxy>
void RunThrough(const ChainCase& c) {
  auto tcp = nwTCP::New();
  tcp->UseBuffer(c.style == Style::Buffered);
  auto socks = Proxy::New();
  auto tls = nwTLS::New();
  // Exactly one of the two tls->UseTCP calls runs, on one side or the other of the SOCKS object's,
  // so the same expectations cover both attachment orders.
  if (c.tlsFirst) tls->UseTCP(tcp);
  socks->UseTCP(tcp);
  if (!c.tlsFirst) tls->UseTCP(tcp);
  const auto [tlsHost, tlsPort] = HostPort(PeerVariable("NW_TEST_TLS"));
  socks->RemoteHost(tlsHost);
  socks->RemotePort(tlsPort);
  // No ServerName: the proxy's RemoteHost is the name verified.
  tls->CAFile(TlsFile("ca.pem"));
  TlsLog log(*tls, *tcp);
  bool granted = false;
  // Added to the TLS log by hand, since TlsLog subscribes to nothing of the SOCKS object.
  auto successful = socks->Successful.Connect([&] {
    granted = true;
    log.Add("Successful");
  });
  const auto [host, port] = HostPort(PeerVariable("NW_TEST_SOCKS"));
  // The TCP object connects to the proxy; the TLS server's address was given only to the SOCKS
  // object.
  tcp->wsConnect(host, port);
  ASSERT_TRUE(log.Await("Secured")) << ::testing::PrintToString(log.events);
  EXPECT_EQ(log.events, (Seq{"Successful", "Secured"}));
  EXPECT_EQ(tls->PeerSubject(), "CN=tls.nw.test");
  tls->wsSendData(std::string("through the proxy\n"));
  // The line sent is 18 bytes with its newline, and so is the reversed answer. A close also ends
  // the wait, so a lost connection fails at the comparison below instead of running into the time
  // limit.
  ASSERT_TRUE(PumpUntil([&] { return log.data.size() >= 18 || log.Has("Closed"); }));
  EXPECT_EQ(log.data, "yxorp eht hguorht\n");
  EXPECT_EQ(log.miscounted, 0);
  EXPECT_EQ(log.misshaped, 0);
}

TEST_P(TlsThroughProxy, TheHandshakeStartsAtTheProxysSuccess) {
  NW_REQUIRE_TLS();
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  const ChainCase& c = GetParam();
  // Any version other than 5 runs as SOCKS4.
  if (c.socksVersion == 5) {
    RunThrough<nwSOCKS5>(c);
  } else {
    RunThrough<nwSOCKS4>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, TlsThroughProxy,
    ::testing::Values(ChainCase{"Socks5Buffered", 5, false, Style::Buffered},
                      ChainCase{"Socks5Raw", 5, false, Style::Raw},
                      ChainCase{"Socks5TlsAttachedFirst", 5, true, Style::Buffered},
                      ChainCase{"Socks4Raw", 4, false, Style::Raw}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TlsThroughProxy, AProxysRefusalIsTheProxysToTell) {
  NW_REQUIRE_TLS();
  NW_REQUIRE_PEER("NW_TEST_SOCKS");
  auto tcp = nwTCP::New();
  auto socks = nwSOCKS5::New();
  auto tls = nwTLS::New();
  socks->UseTCP(tcp);
  tls->UseTCP(tcp);
  socks->RemoteHost("127.0.0.1");
  socks->RemotePort(std::to_string(ClosedPort()));
  TlsLog log(*tls, *tcp);
  std::vector<int32_t> socksErrors;
  auto refused = socks->SOCKS5Error.Connect([&](int32_t& code, std::string&) { socksErrors.push_back(code); });
  const auto [host, port] = HostPort(PeerVariable("NW_TEST_SOCKS"));
  tcp->wsConnect(host, port);
  ASSERT_TRUE(log.Await("Closed"));
  EXPECT_FALSE(socksErrors.empty());
  // The whole list is compared, so a TLSError or Secured beside the close would fail: the refusal
  // shows up only in socksErrors.
  EXPECT_EQ(log.events, (Seq{"Closed"}));
  EXPECT_EQ(tls->State(), nwTLSIdle);
}

// ---------------------------------------------------------------- STARTTLS --

// The plaintext that passed through a TLS object (or a bare TCP object).
template <class Source>
std::string Take(Source& from) {
  // The variant starts out holding a string, and std::get throws if wsGetData leaves another type
  // in it.
  nw::Variant data = std::string();
  from.wsGetData(data);
  return std::get<std::string>(data);
}

// The server's TLS object is attached from the accept on and passes the plaintext through; the
// client's is attached only after the go-ahead. Both ends run on this thread's loop, so one
// PumpUntil drives the whole exchange.
TEST(TlsStartTls, APlaintextExchangeThenTheHandshakeOnBothEnds) {
  NW_REQUIRE_TLS();
  auto listener = nwTCP::New();
  auto accepted = nwTCP::New();
  auto client = nwTCP::New();
  auto serverTls = nwTLS::New();
  serverTls->Role(nwTLSServer);
  serverTls->CertificateFile(TlsFile("server.pem"));
  serverTls->PrivateKeyFile(TlsFile("server.key"));
  auto clientTls = nwTLS::New();
  clientTls->CAFile(TlsFile("ca.pem"));
  clientTls->ServerName("tls.nw.test");
  std::vector<nw::Subscription> subs;
  subs.push_back(listener->ConnectionRequest.Connect([&](nw::Boolean& bAllow, int32_t& id, std::string&, int32_t&) {
    accepted->wsAccept(id);
    bAllow = true;
    // Attached to the connected object: nothing starts until StartTLS.
    serverTls->UseTCP(accepted);
  }));
  std::string serverPlain, clientPlain, serverSecret;
  // One handler serves both phases, told apart by State: idle means plaintext, anything else
  // decrypted data. Each phase appends before comparing, so a line split over several arrivals
  // still matches.
  subs.push_back(serverTls->DataArrival.Connect([&](int32_t&) {
    if (serverTls->State() == nwTLSIdle) {
      serverPlain += Take(*serverTls);
      if (serverPlain == "STARTTLS\r\n") {
        // The go-ahead has to be sent before StartTLS, because the client waits for it in
        // plaintext before it starts its own hand-shake.
        accepted->wsSendData(std::string("670 go ahead\r\n"));
        serverTls->StartTLS();
      }
      return;
    }
    serverSecret += Take(*serverTls);
    if (serverSecret == "secret\n") serverTls->wsSendData(std::string("terces\n"));
  }));
  subs.push_back(client->Connected.Connect([&] { client->wsSendData(std::string("STARTTLS\r\n")); }));
  subs.push_back(client->DataArrival.Connect([&](int32_t&) {
    // Once the hand-shake has begun the bytes belong to clientTls, so this handler must not take
    // them from the TCP object.
    if (clientTls->State() != nwTLSIdle) return;
    clientPlain += Take(*client);
    if (clientPlain == "670 go ahead\r\n") {
      clientTls->UseTCP(client);
      clientTls->StartTLS();
    }
  }));
  TlsLog clientLog(*clientTls, *client);
  subs.push_back(clientTls->Secured.Connect([&] { clientTls->wsSendData(std::string("secret\n")); }));
  bool serverSecured = false;
  subs.push_back(serverTls->Secured.Connect([&] { serverSecured = true; }));
  listener->wsBind();
  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  // "terces\n" is 7 bytes. It is sent only after the server has decrypted "secret\n", so its
  // arrival proves both directions.
  ASSERT_TRUE(PumpUntil([&] { return clientLog.data.size() >= 7 || clientLog.Has("Closed"); }))
      << ::testing::PrintToString(clientLog.events);
  EXPECT_TRUE(serverSecured);
  EXPECT_EQ(serverPlain, "STARTTLS\r\n");
  EXPECT_EQ(serverSecret, "secret\n");
  EXPECT_EQ(clientLog.data, "terces\n");
  EXPECT_EQ(clientLog.events, (Seq{"Secured"}));
  EXPECT_EQ(serverTls->PeerSubject(), "");  // no client certificate asked for
}

TEST(TlsStartTls, WithoutAConnectionItIsAnError) {
  auto tcp = nwTCP::New();
  auto tls = nwTLS::New();
  tls->UseTCP(tcp);
  TlsLog log(*tls, *tcp);
  tls->StartTLS();
  // Checked without pumping: the error has to be raised inside the StartTLS call itself.
  EXPECT_EQ(log.events, (Seq{"TLSError(13008)"}));
  EXPECT_EQ(tls->LastErrorCode(), 13008);
  EXPECT_EQ(tls->State(), nwTLSIdle);
}

TEST(TlsAttachment, ASecondTlsObjectOnOneTcpObjectIsRefused) {
  auto tcp = nwTCP::New();
  auto first = nwTLS::New();
  auto second = nwTLS::New();
  first->UseTCP(tcp);
  // The log watches the second object, the one whose UseTCP is to be refused.
  TlsLog log(*second, *tcp);
  second->UseTCP(tcp);
  EXPECT_EQ(log.events, (Seq{"TLSError(13002)"}));
  // Once the first lets go, the second may have it.
  first->ReleaseTCP();
  // Cleared so that the empty list below speaks for the second attempt alone.
  log.events.clear();
  second->UseTCP(tcp);
  EXPECT_TRUE(log.events.empty());
  // A SOCKS object alongside is no second TLS object, and the TLS object
  // keeps no SOCKS object off.
  auto socks = nwSOCKS5::New();
  std::vector<int32_t> socksErrors;
  auto e = socks->SOCKS5Error.Connect([&](int32_t& code, std::string&) { socksErrors.push_back(code); });
  socks->UseTCP(tcp);
  EXPECT_TRUE(socksErrors.empty());
}

}  // namespace
