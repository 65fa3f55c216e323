/*
 * Turns a set of TLS settings into an OpenSSL context and keeps recent ones for reuse. Shared
 * searches a short list belonging to the calling thread by settings and file times, and on a miss
 * calls Make, which checks the settings, creates the SSL_CTX and loads trust, certificate and key
 * into it. The resulting object owns both the SSL_CTX and the ALPN bytes that the server's
 * callback reads during hand-shakes. A failure comes back as a null pointer with its reason in the
 * failure argument.
 */
#include "tls/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>

namespace nw::tls {

namespace {

// "h2,http/1.1" as the wire has it; false for an empty name or one longer
// than its length byte.
bool AlpnToWire(const std::string& list, std::string& wire) {
  wire.clear();
  std::size_t from = 0;
  // For "h2,http/1.1" the first pass takes "h2" and moves from to 3; the second finds no comma,
  // stops at the list's end, 11, and sets from to 12, which ends the loop. The wire then holds 12
  // bytes: 2, "h2", 8, "http/1.1". A trailing comma leaves from equal to the size, so one more
  // pass meets an empty name and fails. An empty list succeeds with an empty wire.
  while (from <= list.size() && !list.empty()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string name = list.substr(from, comma - from);
    if (name.empty() || name.size() > 255) return false;
    wire += static_cast<char>(name.size());
    wire += name;
    from = comma + 1;
  }
  return true;
}

// The server's pick: the first of its own protocols the client offers;
// without one the hand-shake goes on without ALPN.
int SelectAlpn(SSL* /*ssl*/, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg) {
  // The alpnWire_ of the TlsContext that set the callback, which therefore has to outlive the
  // hand-shakes using it.
  const auto* wire = static_cast<const std::string*>(arg);
  unsigned char* chosen = nullptr;
  // Passing the server's list first gives its order priority. With no common protocol OpenSSL
  // still fills in a fallback, so only the return value tells whether there was a match.
  if (SSL_select_next_proto(&chosen, outlen, reinterpret_cast<const unsigned char*>(wire->data()),
                            static_cast<unsigned int>(wire->size()), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// When each named file was last written ("" for one that cannot be read):
// a context made before a change would trust or show the old contents.
std::string FileStamps(const Settings& settings) {
  std::string stamps;
  for (const std::string* file : {&settings.caFile, &settings.certificateFile, &settings.privateKeyFile}) {
    std::error_code error;
    // An unset name counts as 0, so three unset names give "0;0;0;". The overload taking an error
    // code does not throw for a missing file but returns a fixed minimum time.
    const auto written = file->empty() ? std::filesystem::file_time_type() : std::filesystem::last_write_time(*file, error);
    stamps += std::to_string(written.time_since_epoch().count()) + ";";
  }
  return stamps;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::Shared(const Settings& settings, std::string& failure) {
  struct Kept {
    Settings settings;
    std::string stamps;
    std::shared_ptr<TlsContext> context;
  };
  constexpr std::size_t kKept = 8;
  // One list per thread, so no lock is needed. An entry that drops off the end is freed only when
  // its last user lets go of it.
  thread_local std::deque<Kept> kept;  // the one used last in front
  // Taken before the files are loaded: if one changes in between, the stored stamp is already out
  // of date and the next call makes a new context.
  const std::string stamps = FileStamps(settings);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->settings == settings && it->stamps == stamps) {
      Kept found = std::move(*it);
      kept.erase(it);
      kept.push_front(std::move(found));
      return kept.front().context;
    }
  }
  auto context = Make(settings, failure);
  // Failures are not kept, so the next call tries again.
  if (!context) return nullptr;
  kept.push_front({settings, stamps, context});
  if (kept.size() > kKept) kept.pop_back();
  return context;
}

std::string TakeOpenSslErrors() {
  std::string text;
  // Takes the oldest error first and empties the thread's queue; the text stays empty if there was
  // none.
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

std::shared_ptr<TlsContext> TlsContext::Make(const Settings& settings, std::string& failure) {
  // Errors left by earlier OpenSSL calls on this thread would otherwise end up in this call's
  // failure text.
  ERR_clear_error();
  int version = 0;
  if (settings.minVersion == "1.2") {
    version = TLS1_2_VERSION;
  } else if (settings.minVersion == "1.3") {
    version = TLS1_3_VERSION;
  } else {
    failure = "MinVersion \"" + settings.minVersion + "\" is neither 1.2 nor 1.3";
    return nullptr;
  }
  std::string alpnWire;
  if (!AlpnToWire(settings.alpn, alpnWire)) {
    failure = "ALPN \"" + settings.alpn + "\" has an empty name or one longer than 255 characters";
    return nullptr;
  }
  SSL_CTX* ctx = SSL_CTX_new(settings.server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) {
    failure = TakeOpenSslErrors();
    return nullptr;
  }
  // Owned from here, so every failure below frees it.
  std::shared_ptr<TlsContext> made(new TlsContext(ctx, settings, std::move(alpnWire)));
  // Must be called straight after the OpenSSL call that failed, while the queue still holds its
  // errors.
  const auto fail = [&](const std::string& what) {
    failure = what + ": " + TakeOpenSslErrors();
    return nullptr;
  };
  // Sets only the lower bound, so "1.2" also allows 1.3.
  SSL_CTX_set_min_proto_version(ctx, version);
  // Records may move in memory between the writes that complete them.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!settings.server && settings.verifyPeer && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return fail("the system's trust store");
  }
  // Adds to the store, so a verifying client trusts this file as well as the system's authorities.
  if (!settings.caFile.empty() &&
      SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1) {
    return fail("CAFile " + settings.caFile);
  }
  if (!settings.certificateFile.empty() &&
      SSL_CTX_use_certificate_chain_file(ctx, settings.certificateFile.c_str()) != 1) {
    return fail("CertificateFile " + settings.certificateFile);
  }
  if (!settings.privateKeyFile.empty()) {
    if (SSL_CTX_use_PrivateKey_file(ctx, settings.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      return fail("PrivateKeyFile " + settings.privateKeyFile);
    }
    // Also fails when a key is set without a certificate, as there is nothing to match it against.
    if (SSL_CTX_check_private_key(ctx) != 1) return fail("the private key does not match the certificate");
  }
  if (settings.server) {
    if (settings.certificateFile.empty() || settings.privateKeyFile.empty()) {
      failure = "a server needs CertificateFile and PrivateKeyFile";
      return nullptr;
    }
    // Hands over the member's address, not the local alpnWire, which has been moved from and ends
    // with this function.
    if (!made->alpnWire_.empty()) SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, &made->alpnWire_);
  } else if (!made->alpnWire_.empty()) {
    // 0 is success here.
    if (SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(made->alpnWire_.data()),
                                static_cast<unsigned int>(made->alpnWire_.size())) != 0) {
      return fail("ALPN");
    }
  }
  return made;
}

// Takes over ctx, which the destructor frees; the caller must not free it as well.
TlsContext::TlsContext(ssl_ctx_st* ctx, Settings settings, std::string alpnWire)
    : ctx_(ctx), settings_(std::move(settings)), alpnWire_(std::move(alpnWire)) {}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

}  // namespace nw::tls
