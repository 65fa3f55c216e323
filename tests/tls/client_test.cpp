// nwTLS as a client of OpenSSL's s_server (tests/netns/peers/tls.sh):
// verified hand-shakes and what they settle, the versions, and every kind
// of certificate failure, refused and accepted.
#include "TlsTestSupport.h"

#include "norvane5/ErrorNumbers.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

using namespace nwtest;
namespace errors = nw::errors;

namespace {

// The SHA-256 fingerprint of a PEM certificate, as PeerFingerprint gives it.
std::string Fingerprint(const std::string& file) {
  // A file that can't be opened or parsed gives an empty string, not an error of its own, so a
  // missing certificate file shows up as a mismatch in the comparison with PeerFingerprint.
  FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::string text;
  // The digest covers the certificate's DER form, not the PEM text, so line breaks in the file
  // don't matter. SHA-256 sets size to 32, which gives 64 lower-case hex digits.
  if (cert != nullptr && X509_digest(cert, EVP_sha256(), digest, &size) == 1) {
    // Two digits and the terminating NUL; %02x keeps the leading zero, so a byte of 10 becomes
    // "0a".
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      text += two;
    }
  }
  // X509_free takes null, so the path where parsing failed needs no branch.
  X509_free(cert);
  return text;
}

// Each test of this fixture runs once per receive style. SetUp only prepares the objects; a test
// changes settings such as ServerName or ALPN first and then calls ConnectTo, because the
// hand-shake follows from the TCP connection.
class TlsClient : public ::testing::TestWithParam<Style> {
 protected:
  void SetUp() override {
    NW_REQUIRE_TLS();
    tcp = nwTCP::New();
    tcp->UseBuffer(GetParam() == Style::Buffered);
    tls = nwTLS::New();
    tls->UseTCP(tcp);
    tls->CAFile(TlsFile("ca.pem"));
    tls->ServerName("tls.nw.test");
    log = std::make_unique<TlsLog>(*tls, *tcp);
  }

  void ConnectTo(const char* variable) {
    const auto [host, port] = HostPort(PeerVariable(variable));
    tcp->wsConnect(host, port);
  }

  // A line to s_server -rev and its answer, the line reversed.
  void Exchange() {
    // Emptied first, so that the size below counts this answer alone.
    log->data.clear();
    tls->wsSendData(std::string("hello, tls\n"));
    // The answer is 11 bytes: the ten characters reversed, with the newline still last. Closed
    // also ends the wait, so a lost connection fails at the comparison below without using up the
    // time limit.
    EXPECT_TRUE(PumpUntil([&] { return log->data.size() >= 11 || log->Has("Closed"); }));
    EXPECT_EQ(log->data, "slt ,olleh\n");
    EXPECT_EQ(log->miscounted, 0);
    EXPECT_EQ(log->misshaped, 0);
  }

  std::shared_ptr<nwTCP> tcp;
  std::shared_ptr<nwTLS> tls;
  // Declared last and so destroyed first, while the two objects it was built on still exist.
  std::unique_ptr<TlsLog> log;
};

TEST_P(TlsClient, VerifiedHandshakeSettlesWhatThePeerShowedAndCarriesData) {
  // The peer's choice is the second name offered, so the check on ALPNSelected can't pass by
  // merely echoing the head of the list.
  tls->ALPN("other,nwtest");
  ConnectTo("NW_TEST_TLS");
  ASSERT_TRUE(log->Await("Secured")) << ::testing::PrintToString(log->events);
  EXPECT_EQ(tls->State(), nwTLSSecured);
  EXPECT_EQ(tls->Protocol(), "TLSv1.3");
  EXPECT_FALSE(tls->Cipher().empty());
  EXPECT_EQ(tls->ALPNSelected(), "nwtest");
  EXPECT_EQ(tls->PeerSubject(), "CN=tls.nw.test");
  EXPECT_EQ(tls->PeerIssuer(), "CN=norvane5 test CA,O=norvane5 tests");
  EXPECT_EQ(tls->PeerFingerprint(), Fingerprint(TlsFile("server.pem")));
  EXPECT_TRUE(log->certificateErrors.empty());
  Exchange();
  tls->Shutdown();
  EXPECT_TRUE(log->Await("Closed"));
  // Shutdown ends the TCP connection too, not just the TLS session.
  EXPECT_EQ(tcp->State(), sckTCPClosed);
  EXPECT_TRUE(log->errors.empty());
}

TEST_P(TlsClient, WithoutServerNameTheAddressConnectedToIsVerified) {
  // Replaces the name given in SetUp; it has to happen before ConnectTo, as verification is part
  // of the hand-shake.
  tls->ServerName("");
  ConnectTo("NW_TEST_TLS");  // 127.0.0.1, an address of the certificate
  ASSERT_TRUE(log->Await("Secured")) << ::testing::PrintToString(log->events);
  Exchange();
}

TEST_P(TlsClient, UseOffPassesThePeersBytesThroughUnchanged) {
  tls->Use(false);
  ConnectTo("NW_TEST_TLS");
  // With TLS off no Secured will come, so the wait is on the TCP object's own state.
  ASSERT_TRUE(PumpUntil([&] { return tcp->State() == sckTCPConnected; }));
  // Plaintext to a TLS server: it answers with an alert, or closes.
  tcp->wsSendData(std::string("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(log->Await("Closed"));
  EXPECT_FALSE(log->Has("Secured"));
  EXPECT_TRUE(log->errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Styles, TlsClient, ::testing::Values(Style::Buffered, Style::Raw),
                         [](const auto& testInfo) { return StyleName(testInfo.param); });

// ------------------------------------------------------------ versions --

struct VersionCase {
  const char* name;
  const char* peer;
  const char* minVersion;
  const char* protocol;  // "" when the hand-shake fails
};

// Empty because each case needs its own MinVersion and peer; the test body builds its objects
// itself.
class TlsVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(TlsVersions, TheLowestVersionAllowedDecides) {
  NW_REQUIRE_TLS();
  const VersionCase& c = GetParam();
  auto tcp = nwTCP::New();
  auto tls = nwTLS::New();
  tls->UseTCP(tcp);
  tls->CAFile(TlsFile("ca.pem"));
  tls->ServerName("tls.nw.test");
  tls->MinVersion(c.minVersion);
  TlsLog log(*tls, *tcp);
  const auto [host, port] = HostPort(PeerVariable(c.peer));
  tcp->wsConnect(host, port);
  // The same 1.2 server appears in two cases: a minimum of "1.2" settles on TLSv1.2, while "1.3"
  // leaves no common version and takes the failing path below.
  if (*c.protocol != '\0') {
    ASSERT_TRUE(log.Await("Secured")) << ::testing::PrintToString(log.events);
    EXPECT_EQ(tls->Protocol(), c.protocol);
    return;
  }
  ASSERT_TRUE(log.Await("Closed"));
  // Comparing the whole sequence also proves that Secured was never raised and that the error came
  // once, ahead of Closed.
  EXPECT_EQ(log.events, (Seq{"TLSError(13001)", "Closed"}));
  EXPECT_NE(log.errorTexts.at(0).find("TLS hand-shake failed: "), std::string::npos) << log.errorTexts.at(0);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsVersions,
                         ::testing::Values(VersionCase{"Tls12Server", "NW_TEST_TLS12", "1.2", "TLSv1.2"},
                                           VersionCase{"Tls13Server", "NW_TEST_TLS", "1.3", "TLSv1.3"},
                                           VersionCase{"Tls12ServerRefused", "NW_TEST_TLS12", "1.3", ""}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TlsSetup, AnUnusableSettingFailsTheHandshakeBeforeAnythingIsSent) {
  NW_REQUIRE_TLS();
  struct Case {
    const char* what;
    std::function<void(nwTLS&)> set;
  };
  const Case cases[] = {
      {"version", [](nwTLS& t) { t.MinVersion("1.1"); }},
      {"ALPN", [](nwTLS& t) { t.ALPN("a,,b"); }},
      {"CAFile", [](nwTLS& t) { t.CAFile("/nonexistent/ca.pem"); }},
      {"key without its certificate", [](nwTLS& t) {
         // The certificate and the key come from different pairs, so it is their combination that
         // can't be used.
         t.CertificateFile(TlsFile("client.pem"));
         t.PrivateKeyFile(TlsFile("server.key"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tcp = nwTCP::New();
    auto tls = nwTLS::New();
    tls->UseTCP(tcp);
    // Applied before the log is attached, so the log holds only what happens from here on.
    c.set(*tls);
    TlsLog log(*tls, *tcp);
    const auto [host, port] = HostPort(PeerVariable("NW_TEST_TLS"));
    tcp->wsConnect(host, port);
    ASSERT_TRUE(log.Await("Closed"));
    // Most cases set no CA, so a hand-shake that did start would end in a CertificateError
    // instead; 13006 shows it stopped at the set-up. All four causes share the code, and only the
    // text tells them apart.
    EXPECT_EQ(log.events, (Seq{"TLSError(13006)", "Closed"}));
    // The text says what and why, and never a key's contents.
    EXPECT_EQ(log.errorTexts.at(0).rfind("TLS could not be set up: ", 0), 0u) << log.errorTexts.at(0);
    EXPECT_EQ(log.errorTexts.at(0).find("PRIVATE KEY"), std::string::npos);
  }
}

// --------------------------------------------------------- certificates --

struct CertificateCase {
  const char* name;
  const char* peer;
  bool withCA;     // CAFile names the test run's CA
  int32_t code;    // the first CertificateError
  const char* reason;
};

// The bool is the answer to the certificate question, so each failure is run both refused and
// accepted.
class TlsCertificates : public ::testing::TestWithParam<std::tuple<CertificateCase, bool>> {};

TEST_P(TlsCertificates, EachFailureIsToldAndEndsTheConnectionUnlessAccepted) {
  NW_REQUIRE_TLS();
  const auto& [c, accept] = GetParam();
  auto tcp = nwTCP::New();
  auto tls = nwTLS::New();
  tls->UseTCP(tcp);
  if (c.withCA) tls->CAFile(TlsFile("ca.pem"));
  tls->ServerName("tls.nw.test");
  TlsLog log(*tls, *tcp);
  // Must be set before connecting, since the question comes up during the hand-shake.
  log.acceptCertificates = accept;
  const auto [host, port] = HostPort(PeerVariable(c.peer));
  tcp->wsConnect(host, port);
  if (accept) {
    ASSERT_TRUE(log.Await("Secured")) << ::testing::PrintToString(log.events);
    ASSERT_FALSE(log.certificateErrors.empty());
    // Once a failure is accepted, verification can go on and report others, so only the first is
    // compared. The refused path below expects exactly one.
    EXPECT_EQ(log.certificateErrors.front(), c.code);
    EXPECT_EQ(log.certificateTexts.front(), c.reason);
    tls->wsSendData(std::string("ok\n"));
    EXPECT_TRUE(PumpUntil([&] { return log.data.size() >= 3; }));
    EXPECT_EQ(log.data, "ko\n");
    return;
  }
  ASSERT_TRUE(log.Await("Closed"));
  EXPECT_EQ(log.events, (Seq{"CertificateError(" + std::to_string(c.code) + ")", "TLSError(13004)", "Closed"}));
  EXPECT_EQ(log.certificateTexts.at(0), c.reason);
  EXPECT_EQ(log.errorTexts.at(0), std::string("The peer's certificate was not accepted: ") + c.reason);
  EXPECT_TRUE(log.data.empty());
  // A refused peer leaves nothing behind: the object is idle again and no subject can be read.
  EXPECT_EQ(tls->State(), nwTLSIdle);
  EXPECT_EQ(tls->PeerSubject(), "");
}

// UnknownCA uses the same server as the successful tests and differs only in the CA left out. The
// reasons are OpenSSL's own wording, compared in full, so a change of wording there fails these
// cases.
INSTANTIATE_TEST_SUITE_P(
    Failures, TlsCertificates,
    ::testing::Combine(
        ::testing::Values(
            CertificateCase{"Expired", "NW_TEST_TLS_EXPIRED", true, errors::kTlsCertExpired, "certificate has expired"},
            CertificateCase{"OtherName", "NW_TEST_TLS_OTHERNAME", true, errors::kTlsCertNameMismatch,
                            "hostname mismatch"},
            CertificateCase{"SelfSigned", "NW_TEST_TLS_SELFSIGNED", true, errors::kTlsCertSelfSigned,
                            "self-signed certificate"},
            CertificateCase{"UnknownCA", "NW_TEST_TLS", false, errors::kTlsCertUnknownIssuer,
                            "unable to get local issuer certificate"}),
        ::testing::Bool()),
    [](const auto& testInfo) {
      // Joins both parameters into a unique name, such as ExpiredRefused for (Expired, false).
      return std::string(std::get<0>(testInfo.param).name) + (std::get<1>(testInfo.param) ? "Accepted" : "Refused");
    });

// A plain TEST that doesn't use the fixture of the same name; the parameterized suite is
// registered with the prefix Failures/, which keeps the two apart.
TEST(TlsCertificates, VerifyPeerOffAsksNothing) {
  NW_REQUIRE_TLS();
  auto tcp = nwTCP::New();
  auto tls = nwTLS::New();
  tls->UseTCP(tcp);
  // The self-signed server that fails above now passes without a question, and its subject can
  // still be read.
  tls->VerifyPeer(false);
  TlsLog log(*tls, *tcp);
  const auto [host, port] = HostPort(PeerVariable("NW_TEST_TLS_SELFSIGNED"));
  tcp->wsConnect(host, port);
  ASSERT_TRUE(log.Await("Secured"));
  EXPECT_TRUE(log.certificateErrors.empty());
  EXPECT_EQ(tls->PeerSubject(), "CN=tls.nw.test");
}

}  // namespace
