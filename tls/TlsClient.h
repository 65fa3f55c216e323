// nwTLS's state and procedures: the proxy core (attachment, Use, the error
// step, the hand-shake time-out) plus the OpenSSL session, the records
// waiting for the TCP object and the chain to a proxy object in front.
#pragma once

#include "core/nwBuffer.h"
#include "norvane5/nwTLS.h"
#include "proxy/ProxyCore.h"
#include "tls/TlsContext.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nw::proxy {
class HandshakeTimer;
}
namespace nw::tls {
class TlsSession;
}

namespace nw {

class TlsClient final : public proxy::ProxyCore {
 public:
  explicit TlsClient(nwTLS& q);
  ~TlsClient() override;

  nw::tls::Settings settings;
  std::string serverName;
  nwTLSState state = nwTLSIdle;
  nwBuffer plain;  // DataArrival's plaintext, for wsGetData
  // What the hand-shake settled.
  std::string protocol, cipher, peerSubject, peerIssuer, peerFingerprint, alpnSelected;

  void Attach(const std::shared_ptr<nwTCP>& lSo);
  void Detach();
  void StartTLS();
  void SendData(const nw::Variant& Data);
  void GetData(nw::Variant& Data, int32_t& MaxLen);
  void Shutdown();

 private:
  // The proxy core's questions.
  std::string ErrorText(int32_t code) const override;
  void RaiseErrorEvent() override;
  void ResetProtocol() override;
  void Negotiate(nw::proxy::Arrival& in) override;

  // The attached TCP object's events.
  void TcpConnected() override;
  void TcpClosed() override;
  void TcpError(int32_t& ErrNumber, std::string& ErrStr) override;
  void TcpDataArrival(int32_t& BytesTotal) override;
  void TcpRawDataStream(nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) override;
  void TcpSendReady();

  // Takes the proxy object's success and data instead of the TCP object's.
  void Follow(const Predecessor& proxy);
  void BeginHandshake();
  // The hand-shake and the records fed so far; plaintext goes out in the
  // receive style given.
  void Advance(bool raw, nw::Boolean oob);
  bool Deliver(bool raw, nw::Boolean oob, nw::ByteArray& bytes);
  bool Verified(int32_t code, const std::string& reason);
  void Settle();
  // The session's records go out after those waiting; false when the TCP
  // object could not take them all (they wait for its SendReady).
  bool Flush();
  // The most one send of the TCP object is given.
  static std::size_t SendPiece(const nwTCP& tcp);
  // Closes the TCP object once every record is out.
  void CloseWhenSent();
  // The connection's TLS work ends (the settled properties stay readable).
  void EndSession();

  nwTLS& owner;
  std::weak_ptr<nwTCP> held_;  // the TCP object this object's TLS mark is on
  std::vector<nw::Subscription> sends_;
  std::vector<nw::Subscription> chain_;
  bool viaProxy_ = false;
  std::string proxyHost_;
  std::shared_ptr<nw::tls::TlsContext> context_;
  std::shared_ptr<nw::tls::TlsSession> session_;
  std::string backlog_;         // records the TCP object has not taken yet
  std::size_t piece_ = 0;       // SendPiece as last asked; 0: to be asked
  bool awaitingRoom_ = false;   // the TCP object cut a send short
  bool cutShort_ = false;       // a wsSendData was cut short: SendReady is due
  bool closeWhenSent_ = false;
  bool shutDown_ = false;  // Shutdown sent close_notify: the close is this object's
  std::shared_ptr<nw::proxy::HandshakeTimer> closer_;  // the wait for the peer's answer
  bool transmitting_ = false;
  int32_t transmitted_ = -1;    // what the TCP object took of the last send
};

}  // namespace nw
