// One hand-shake and its connection in OpenSSL: an SSL object between two
// memory BIOs, so that the peer's bytes are fed in as the TCP object
// brings them and the records to send are taken out for the TCP object.
// It never touches a socket and never blocks.
#pragma once

#include "norvane5/ByteArray.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ssl_st;
struct bio_st;
struct x509_store_ctx_st;

namespace nw::tls {

class TlsContext;

class TlsSession {
 public:
  // Asked for each failure of the peer's certificate: its number (13020 to
  // 13025) and OpenSSL's reason; true lets the hand-shake go on past it.
  using Verifier = std::function<bool(int32_t code, const std::string& reason)>;

  // `peerName` (client only): the name or address verified and, when a
  // name, sent as SNI. Null with the reason in `failure`.
  static std::unique_ptr<TlsSession> Make(std::shared_ptr<TlsContext> context, const std::string& peerName,
                                          Verifier verifier, std::string& failure);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The peer's bytes.
  void Feed(const unsigned char* data, std::size_t size);

  enum class Outcome { Pending, Done, Failed, Rejected };
  // Advances the hand-shake with what was fed; Failed and Rejected (a
  // certificate failure not accepted) leave the reason in `failure`.
  Outcome Handshake(std::string& failure);

  enum class Reading { More, CloseNotify, Failed };
  // Appends every whole record's plaintext fed so far to `out`.
  Reading Read(ByteArray& out, std::string& failure);
  // Turns `size` bytes of plaintext into records (at most one record's
  // worth of data is asked for at a time by the caller).
  bool Write(const char* data, std::size_t size, std::string& failure);
  // Sends close_notify (once; later calls do nothing).
  void CloseNotify();
  // The records waiting to be sent, appended to `to`, and emptied.
  void TakeOutput(std::string& to);
  bool HasOutput() const;

  // What the hand-shake settled.
  std::string Protocol() const;
  std::string Cipher() const;
  std::string PeerSubject() const;
  std::string PeerIssuer() const;
  std::string PeerFingerprint() const;
  std::string AlpnSelected() const;

 private:
  TlsSession(std::shared_ptr<TlsContext> context, ssl_st* ssl, Verifier verifier);
  static int Verify(int preverifyOk, x509_store_ctx_st* store);

  std::shared_ptr<TlsContext> context_;
  ssl_st* ssl_;
  bio_st* in_;   // owned by ssl_
  bio_st* out_;  // owned by ssl_
  Verifier verifier_;
  std::string rejected_;  // the reason of a certificate failure not accepted
  bool closeNotifySent_ = false;
};

}  // namespace nw::tls
