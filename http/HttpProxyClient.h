// nwHTTPProxy's state and procedures: the proxy core plus the levels of the
// negotiation, the answer being read and what the proxy answered.
#pragma once

#include "http/Answer.h"
#include "norvane5/nwHTTPProxy.h"
#include "proxy/ProxyCore.h"

#include <cstdint>
#include <string>

namespace nw {

class HttpProxyClient final : public proxy::ProxyCore {
 public:
  // The levels of the negotiation, numbered as the header's table.
  enum class Level : int32_t {
    Idle = 0,
    RequestSent = 1,
    SkippingBody = 2,
    Reconnecting = 3,
    Tunnel = 4,
  };

  explicit HttpProxyClient(nwHTTPProxy& q);

  std::string passWord;
  nw::Boolean preemptive = false;
  int32_t status = 0;
  std::string reason;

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

  // The request, with the credentials or without; false when it could not
  // go out (its error raised).
  void SendRequest(bool withCredentials);
  // The complete answer's outcome.
  void Decide();
  void AskAgainWithCredentials();
  void Reconnect();
  // The error of an answer's status, its status and reason in the text.
  void RaiseStatusError(int32_t code);

  nwHTTPProxy& owner;
  Level level_ = Level::Idle;
  nw::http::Answer answer_;
  uint64_t bodyLeft_ = 0;             // of the 407 being skipped
  bool credentialsSent_ = false;      // on this connection's requests
  bool reconnectWithCredentials_ = false;  // the next Connected is the reconnect after a 407
};

}  // namespace nw
