// nwTLS as the server of an accepted nwTCP, with OpenSSL's s_client as
// the client: ALPN chosen, and a client certificate asked for when CAFile
// names the CAs trusted.
#include "TlsTestSupport.h"

#include <fcntl.h>

#include <cstdio>

using namespace nwtest;

namespace {

struct ServerCase {
  const char* name;
  bool askCertificate;   // the server has CAFile: a client certificate is required
  bool clientShowsOne;   // s_client gives client.pem
  const char* peerSubject;  // "" for none; nullptr: the hand-shake fails
};

class TlsServerRole : public ::testing::TestWithParam<ServerCase> {};

TEST_P(TlsServerRole, AnsweringOpenSslsClient) {
  NW_REQUIRE_TLS();
  const ServerCase& c = GetParam();
  auto listener = nwTCP::New();
  auto accepted = nwTCP::New();
  auto tls = nwTLS::New();
  tls->Role(nwTLSServer);
  tls->CertificateFile(TlsFile("server.pem"));
  tls->PrivateKeyFile(TlsFile("server.key"));
  tls->ALPN("nwtest,http/1.1");
  if (c.askCertificate) tls->CAFile(TlsFile("ca.pem"));
  // Attached before the accept: its Connected starts the hand-shake.
  tls->UseTCP(accepted);
  TlsLog log(*tls, *accepted);
  auto request = listener->ConnectionRequest.Connect([&](nw::Boolean& bAllow, int32_t& id, std::string&, int32_t&) {
    accepted->wsAccept(id);
    bAllow = true;
  });
  // Each line back, then the end.
  auto data = tls->DataArrival.Connect([&](int32_t&) {
    if (log.data.find('\n') != std::string::npos) {
      tls->wsSendData("echo: " + log.data);
      tls->Shutdown();
    }
  });
  listener->wsBind();
  std::string command = "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:" +
                        std::to_string(listener->LocalPort()) + " -CAfile " + TlsFile("ca.pem") +
                        " -verify_return_error -verify_hostname tls.nw.test -alpn http/1.1,nwtest -quiet -ign_eof";
  if (c.clientShowsOne) command += " -cert " + TlsFile("client.pem") + " -key " + TlsFile("client.key");
  command += " 2>/dev/null";
  FILE* client = ::popen(command.c_str(), "r");
  ASSERT_NE(client, nullptr);
  const int fd = ::fileno(client);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string heard;
  bool ended = false;
  PumpUntil(
      [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) heard.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) ended = true;
        return ended;
      },
      fd, std::chrono::seconds(20));
  ::pclose(client);
  EXPECT_TRUE(ended);
  if (c.peerSubject == nullptr) {
    EXPECT_FALSE(log.Has("Secured"));
    EXPECT_TRUE(log.Has("TLSError(13001)")) << ::testing::PrintToString(log.events);
    EXPECT_EQ(heard, "");
    return;
  }
  EXPECT_TRUE(log.Has("Secured")) << ::testing::PrintToString(log.events);
  EXPECT_EQ(log.data, "ping\n");
  EXPECT_EQ(heard, "echo: ping\n");
  EXPECT_EQ(tls->ALPNSelected(), "nwtest");  // the server's own order decides
  EXPECT_EQ(tls->PeerSubject(), c.peerSubject);
  EXPECT_TRUE(log.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Clients, TlsServerRole,
    ::testing::Values(ServerCase{"NoClientCertificateAsked", false, false, ""},
                      ServerCase{"ClientCertificateVerified", true, true, "CN=nwtest-client"},
                      ServerCase{"ClientCertificateMissing", true, false, nullptr}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
