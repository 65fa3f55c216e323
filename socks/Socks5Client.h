// The state and procedures behind nwSOCKS5: the proxy core plus the levels of the
// negotiation, the password, the command and what the proxy reported.
#pragma once

#include "norvane5/nwSOCKS5.h"
#include "proxy/ProxyCore.h"
#include "socks/Reply.h"
#include "udp/DatagramRelay.h"

#include <cstdint>
#include <memory>
#include <string>

class nwUDP;

namespace nw {

class Socks5Client final : public proxy::ProxyCore {
 public:
  // The levels of the negotiation, numbered as the header's table (3 is
  // not used).
  enum class Level : int32_t {
    Idle = 0,
    Connected = 1,
    GreetingSent = 2,
    CredentialsDue = 4,
    CredentialsSent = 5,
    Refused = 6,
    RequestSent = 7,
    RequestFailed = 8,
    Granted = 9,
    BindListening = 10,
    BindConnected = 11,
  };

  explicit Socks5Client(nwSOCKS5& q);
  ~Socks5Client() override;

  std::string passWord;
  nwSOCKS5Method method = nwSOCKS5Connect;
  std::string usedAddress = "-1";
  // The AddressFamily addition: IPv6 targets and replies once not nwAFInet.
  int32_t addressFamily = 2;
  std::string usedPort = "-1";
  std::string remoteHostReported = "-1";
  std::string remotePortReported = "-1";

  void Method(nwSOCKS5Method value);

  // The UDP association (nwSOCKS5Associate.cpp).
  void AssociateUDP(const std::shared_ptr<nwUDP>& udp);
  void ReleaseUDP();
  // The UDP object sends directly again.
  void EndAssociation();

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

  void Debug(const char* text);
  // Debug, and true unless a handler of it closed or reset meanwhile.
  bool DebugSurvives(const char* text);
  bool Negotiating() const;
  void gDecode(const ByteArray& reply);
  // Greeting and authentication (nwSOCKS5.cpp).
  void gSendCode();
  void MethodSelection(const ByteArray& reply);
  void gSendUserPass();
  void UserPassStatus(const ByteArray& reply);
  // Request and its replies (nwSOCKS5Request.cpp).
  void gSendHostInfo();
  void RequestReply(const ByteArray& reply);
  void gDecodeHost(const ByteArray& reply);
  void gDecodeError(const ByteArray& reply);
  void gDecodeListen(const ByteArray& reply);
  // The request's command: 1 CONNECT, 2 BIND, 3 UDP ASSOCIATE.
  char Command() const;
  bool Binds() const { return Command() == 2; }
  // UDP ASSOCIATE: DST.ADDR and DST.PORT, and the granted reply's relay.
  void AppendAssociateTarget(std::string& message) const;
  bool StartAssociation(const std::string& address, int32_t port);

  nwSOCKS5& owner;
  Level level_ = Level::Idle;
  socks::ReplyAssembler reply_;  // a reply not yet complete
  // An association asked for (AssociateUDP), for the UDP object if it is
  // still there, and the relay it uses once granted.
  bool associates_ = false;
  std::weak_ptr<nwUDP> udp_;
  std::shared_ptr<const DatagramRelay> relay_;
};

}  // namespace nw
