// The state and procedures behind nwSOCKS4: the proxy core plus the phase of the
// negotiation, the command, the local resolution of a target name and
// what the proxy reported.
#pragma once

#include "norvane5/nwNotifyDNS.h"
#include "norvane5/nwSOCKS4.h"
#include "proxy/ProxyCore.h"
#include "socks/Reply.h"

#include <cstdint>
#include <memory>
#include <string>

class nwDNS;

namespace nw {

class Socks4Client final : public proxy::ProxyCore {
 public:
  enum class Phase {
    NothingSent,  // the request has not gone (the target's name may be resolving)
    RequestSent,  // the next 8 bytes are the reply
    FirstReply,   // BIND: the next 8 bytes are the second reply; CONNECT: done
    SecondReply,  // BIND: done
  };

  explicit Socks4Client(nwSOCKS4& q);
  ~Socks4Client() override;

  nwSOCKS4Method method = nwSOCKS4Connect;
  std::string bindedPort = "-1";
  std::string remoteHostReported = "-1";
  std::string localPort = "-1";
  // The RemoteResolve addition: a name goes to the proxy (SOCKS4a).
  Boolean remoteResolve = false;

  void Method(nwSOCKS4Method value);
  void DNSSingleJobDone(Boolean& rCancelled, Boolean& rError, std::string& hIP);

 private:
  // The proxy core's questions.
  std::string ErrorText(int32_t code) const override;
  void RaiseErrorEvent() override;
  void ResetProtocol() override;
  void Negotiate(proxy::Arrival& in) override;

  // The attached TCP object's events.
  void TcpConnected() override;
  void TcpClosed() override;
  void TcpError(int32_t& ErrNumber, std::string& ErrStr) override;

  void CancelResolution();
  void ConnectedSteps();
  // The reply's CD: true when granted, otherwise its error is raised.
  bool Granted(uint8_t code);
  void gDecode(const ByteArray& reply);
  void gBDe(const ByteArray& reply);
  void gReadPeer(const ByteArray& reply);

  nwSOCKS4& owner;
  Phase phase_ = Phase::NothingSent;
  socks::ReplyAssembler reply_;  // a reply not yet complete
  std::shared_ptr<nwDNS> resolver_;
  bool resolving_ = false;
};

}  // namespace nw
