// OpenSSL's context for one set of nwTLS settings: the role, the trust
// store (the system's and CAFile), the object's own certificate and key,
// the ALPN list and the lowest version. Made once and shared by the
// sessions of the hand-shakes that use the same settings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;

namespace nw::tls {

struct Settings {
  bool server = false;
  bool verifyPeer = true;
  std::string caFile;
  std::string certificateFile;
  std::string privateKeyFile;
  std::string alpn;  // comma-separated
  std::string minVersion = "1.2";

  bool operator==(const Settings&) const = default;
};

class TlsContext {
 public:
  // The context, or null with OpenSSL's reason in `failure` (a file that
  // cannot be read, a key that does not match, an unknown version, ...).
  static std::shared_ptr<TlsContext> Make(const Settings& settings, std::string& failure);
  // The same, from this thread's few contexts made last when one has the
  // same settings and its files have not changed since: loading the
  // system's trust store costs more than a whole hand-shake.
  static std::shared_ptr<TlsContext> Shared(const Settings& settings, std::string& failure);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* Get() const { return ctx_; }
  const Settings& Of() const { return settings_; }
  // The ALPN list in the wire's form: each name after its length byte.
  const std::string& AlpnWire() const { return alpnWire_; }

 private:
  TlsContext(ssl_ctx_st* ctx, Settings settings, std::string alpnWire);

  ssl_ctx_st* ctx_;
  Settings settings_;
  std::string alpnWire_;
};

// OpenSSL's reasons waiting in this thread's error queue, joined by "; "
// ("" when none); the queue is empty afterwards.
std::string TakeOpenSslErrors();

}  // namespace nw::tls
