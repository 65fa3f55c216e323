/*
 * Runs one TLS connection entirely in memory. Bytes fed in wait in one BIO until Handshake or Read
 * consumes them; whatever OpenSSL wants to send, be it hand-shake flights, alerts or records,
 * gathers in the other until TakeOutput collects it. Callers therefore look for output after
 * Handshake, Read, Write and CloseNotify, also when the hand-shake failed. Certificate failures
 * reach the verifier from within Handshake, and a refusal is remembered so that it can be told
 * from other failures.
 */
#include "tls/TlsSession.h"

#include "norvane5/ErrorNumbers.h"
#include "tls/TlsContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <utility>

namespace nw::tls {

namespace {

// Where the session finds itself from inside OpenSSL's verify call back.
int SessionIndex() {
  // One index serves the whole process: the static is set at the first call, and Make and Verify
  // must use the same one.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Folds OpenSSL's many verify errors into the few numbers the verifier is given; one without a
// case of its own becomes kTlsCertInvalid.
int32_t CertificateCode(int x509Error) {
  switch (x509Error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return errors::kTlsCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return errors::kTlsCertNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return errors::kTlsCertSelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return errors::kTlsCertUnknownIssuer;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return errors::kTlsCertNameMismatch;
    default:
      return errors::kTlsCertInvalid;
  }
}

std::string NameText(X509_NAME* name) {
  if (name == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  // With ASN1_STRFLGS_ESC_MSB taken out, letters beyond ASCII stay readable UTF-8 instead of
  // turning into backslash escapes.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // Copied before BIO_free, as `data` points into the BIO's own memory.
  std::string text(data, static_cast<std::size_t>(size > 0 ? size : 0));
  BIO_free(bio);
  return text;
}

// True for IPv4 and IPv6 text alike; a host name does not parse and gives null, which the free
// accepts.
bool IsAddress(const std::string& text) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(text.c_str());
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::Make(std::shared_ptr<TlsContext> context, const std::string& peerName,
                                             Verifier verifier, std::string& failure) {
  ERR_clear_error();
  SSL* ssl = SSL_new(context->Get());
  BIO* in = ssl != nullptr ? BIO_new(BIO_s_mem()) : nullptr;
  BIO* out = in != nullptr ? BIO_new(BIO_s_mem()) : nullptr;
  // Each object is made only if the one before it was, so a null `out` covers all three failures,
  // and the frees accept null.
  if (out == nullptr) {
    failure = TakeOpenSslErrors();
    BIO_free(in);
    SSL_free(ssl);
    return nullptr;
  }
  // An empty input BIO asks for more instead of reporting its end.
  BIO_set_mem_eof_return(in, -1);
  // From here the SSL owns both BIOs, and the session made next owns the SSL: the later error
  // returns free everything through its destructor.
  SSL_set_bio(ssl, in, out);
  std::unique_ptr<TlsSession> session(new TlsSession(std::move(context), ssl, std::move(verifier)));
  session->in_ = in;
  session->out_ = out;
  const Settings& settings = session->context_->Of();
  if (settings.server) {
    SSL_set_accept_state(ssl);
    // A server asks for a client certificate here only when a CAFile is set, and then a client
    // that sends none fails the hand-shake.
    if (settings.verifyPeer && !settings.caFile.empty()) {
      SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, Verify);
    }
  } else {
    SSL_set_connect_state(ssl);
    if (settings.verifyPeer) {
      SSL_set_verify(ssl, SSL_VERIFY_PEER, Verify);
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      // An address is checked as one and is no name for SNI.
      if (!peerName.empty() && X509_VERIFY_PARAM_set1_ip_asc(param, peerName.c_str()) != 1) {
        // A host name fails the address parse above, which is no error here, so its trace must not
        // show up in a later reason.
        ERR_clear_error();
        // A wildcard must fill its whole label: "*" can match, "w*" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl, peerName.c_str()) != 1) {
          failure = "ServerName " + peerName + ": " + TakeOpenSslErrors();
          return nullptr;
        }
      }
    }
    // Sent even when verifyPeer is off, since a server may choose its certificate by this name.
    if (!peerName.empty() && !IsAddress(peerName) && SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(peerName.c_str())) != 1) {
      failure = "ServerName " + peerName + ": " + TakeOpenSslErrors();
      return nullptr;
    }
  }
  // Verify finds the session through this raw pointer, so it must be set before the first
  // Handshake.
  SSL_set_ex_data(ssl, SessionIndex(), session.get());
  return session;
}

TlsSession::TlsSession(std::shared_ptr<TlsContext> context, ssl_st* ssl, Verifier verifier)
    : context_(std::move(context)), ssl_(ssl), in_(nullptr), out_(nullptr), verifier_(std::move(verifier)) {}

TlsSession::~TlsSession() { SSL_free(ssl_); }

// OpenSSL calls this during SSL_do_handshake for each verification step. Returning 1 lets the
// check go on, so one chain can bring several failures to the verifier; returning 0 ends it.
// Without a verifier every failure is refused.
int TlsSession::Verify(int preverifyOk, X509_STORE_CTX* store) {
  if (preverifyOk == 1) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl != nullptr ? static_cast<TlsSession*>(SSL_get_ex_data(ssl, SessionIndex())) : nullptr;
  if (self == nullptr) return 0;
  const int error = X509_STORE_CTX_get_error(store);
  const std::string reason = X509_verify_cert_error_string(error);
  if (self->verifier_ && self->verifier_(CertificateCode(error), reason)) return 1;
  if (self->rejected_.empty()) self->rejected_ = reason;
  return 0;
}

void TlsSession::Feed(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // BIO_write takes an int, so a larger size goes in over several rounds.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    const int written = BIO_write(in_, data, chunk);
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

TlsSession::Outcome TlsSession::Handshake(std::string& failure) {
  // SSL_get_error also looks at this thread's error queue, so an error left by earlier work could
  // make a mere wait for data look like a failure.
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) return Outcome::Done;
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Outcome::Pending;
  // Looked at before the queue, which would only say that verification failed, not why.
  if (!rejected_.empty()) {
    failure = rejected_;
    ERR_clear_error();
    return Outcome::Rejected;
  }
  failure = TakeOpenSslErrors();
  if (failure.empty()) failure = "the peer ended the hand-shake";
  return Outcome::Failed;
}

TlsSession::Reading TlsSession::Read(ByteArray& out, std::string& failure) {
  ERR_clear_error();
  for (;;) {
    const std::size_t had = out.size();
    // Whatever is pending fits at once; otherwise one record's worth.
    const int pending = SSL_pending(ssl_);
    // 16384 bytes is the most plaintext a TLS record carries.
    const std::size_t room = pending > 0 ? static_cast<std::size_t>(pending) : 16384;
    out.resize(had + room);
    std::size_t got = 0;
    const int result = SSL_read_ex(ssl_, out.data() + had, room, &got);
    // Cut back to what was really read: with 100 bytes in `out` and 500 read, it grows to 16484
    // and shrinks to 600; after a failed read it is 100 again.
    out.resize(had + (result == 1 ? got : 0));
    // Goes on until OpenSSL has no whole record left, so plaintext ahead of a close_notify or a
    // bad record is still in `out` when the result tells of it.
    if (result == 1) continue;
    switch (SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return Reading::More;
      case SSL_ERROR_ZERO_RETURN:
        return Reading::CloseNotify;
      default:
        failure = TakeOpenSslErrors();
        if (failure.empty()) failure = "the peer's record could not be read";
        return Reading::Failed;
    }
  }
}

bool TlsSession::Write(const char* data, std::size_t size, std::string& failure) {
  ERR_clear_error();
  std::size_t written = 0;
  // The output BIO grows as needed, so a write does not wait for the peer to take records.
  if (SSL_write_ex(ssl_, data, size, &written) == 1 && written == size) return true;
  failure = TakeOpenSslErrors();
  if (failure.empty()) failure = "the record could not be made";
  return false;
}

void TlsSession::CloseNotify() {
  // The flag is set before the call, so even a failed attempt is not repeated.
  if (std::exchange(closeNotifySent_, true)) return;
  ERR_clear_error();
  // The result is not needed: this only puts the alert into the output BIO, and the peer's own
  // close_notify is found by Read.
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

void TlsSession::TakeOutput(std::string& to) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(out_, &data);
  if (size <= 0) return;
  // The append must come before the reset, which discards the bytes `data` points to.
  to.append(data, static_cast<std::size_t>(size));
  (void)BIO_reset(out_);
}

bool TlsSession::HasOutput() const { return BIO_ctrl_pending(out_) > 0; }

std::string TlsSession::Protocol() const { return SSL_get_version(ssl_); }

std::string TlsSession::Cipher() const {
  const char* name = SSL_get_cipher_name(ssl_);
  return name != nullptr ? name : "";
}

std::string TlsSession::PeerSubject() const {
  // A get0 call lends the certificate without a new reference, so nothing is freed here.
  X509* peer = SSL_get0_peer_certificate(ssl_);
  return peer != nullptr ? NameText(X509_get_subject_name(peer)) : std::string();
}

std::string TlsSession::PeerIssuer() const {
  X509* peer = SSL_get0_peer_certificate(ssl_);
  return peer != nullptr ? NameText(X509_get_issuer_name(peer)) : std::string();
}

// SHA-256 over the whole DER certificate as 64 lower-case hex digits without separators, or empty
// without a certificate.
std::string TlsSession::PeerFingerprint() const {
  X509* peer = SSL_get0_peer_certificate(ssl_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (peer == nullptr || X509_digest(peer, EVP_sha256(), digest, &size) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0xA7 gives "a" (10), then "7".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string TlsSession::AlpnSelected() const {
  const unsigned char* name = nullptr;
  unsigned int size = 0;
  SSL_get0_alpn_selected(ssl_, &name, &size);
  // The name has no closing zero, so its length must be passed; null means that no protocol was
  // agreed.
  return name != nullptr ? std::string(reinterpret_cast<const char*>(name), size) : std::string();
}

}  // namespace nw::tls
