// The private implementation of nwUDP: the socket core with the datagram
// socket's own fields and procedures -- binding, sending with the look-up
// of a host name, receiving one datagram per notice, and the UDP steps of
// a close. The public object forwards to it and raises its events through
// `owner()`.
#pragma once

#include "core/SocketAddress.h"
#include "core/SocketCore.h"
#include "norvane5/nwSocketUDPOptions.h"
#include "norvane5/nwUDP.h"
#include "udp/DatagramRelay.h"

#include <cstdint>
#include <memory>
#include <string>

namespace nw {

// What a new nwSocketUDPOptions writes to a socket registered with it
// (nwSocketUDPOptions.cpp).
void UdpInitialOptions(int32_t socket);

class UdpSocket final : public SocketOf<nwUDP, nwSocketUDPOptions> {
 public:
  explicit UdpSocket(nwUDP& object);
  // The public object, which New() makes together with its shared count.
  struct MadeObject;

  nwUDPSendOptions sendFlags = Msg_UDP_NORMAL;
  ByteArray pendingData;
  std::string localPort;
  std::string remotePort;
  Boolean hostResolved = false;
  // While set and standing, datagrams go through it (udp/DatagramRelay.h).
  std::weak_ptr<const DatagramRelay> relay;
  // The relay while one is set and stands. Inline, as every datagram asks:
  // most objects never have a relay, and an empty or ended one is told
  // apart by a plain read of its count, without the atomic steps of a lock.
  std::shared_ptr<const DatagramRelay> Relay() {
    if (relay.expired()) {
      relay.reset();
      return nullptr;
    }
    return StandingRelay();
  }

  // The public methods (nwUDP.cpp, nwUDPSend.cpp).
  const std::string& RemoteHost() const { return remoteHost; }
  const std::string& RemoteHostIP() const { return remoteHostIP; }
  void RemoteHost(const std::string& value);
  void RemotePort(const std::string& value);
  void wsBind(std::string& lPort);
  void wsSendData(const Variant& Data, nwUDPSendOptions sndFlags);
  // The outcome of the object's own look-up.
  void DNSSingleJobDone(int32_t jhWnd, const std::string& hIP, Boolean rCancelled, Boolean rError,
                        int32_t rErrorCode, const std::string& rErrorDescription);
  int32_t WindowProc(int32_t iMsg, int32_t wParam, int32_t lParam);

 private:
  // The close (nwUDP.cpp).
  bool ReleaseSocket(bool Silent) override;
  void CloseHandle() override;
  void ResetFields() override;

  // Sending (nwUDPSend.cpp).
  void SendDatagram();
  // The platform's send of one datagram: what it returned, a failure
  // handled (reported, the socket closed when fatal).
  int Transmit(const ByteArray& out, const SocketAddress& target);
  void ErasePending();
  void Failed(int32_t code, const std::string& text);
  void Resolved(const std::string& address);
  void AnswerFromReport();

  // Receiving (nwUDPReceive.cpp).
  void SocketCallBack(int32_t wParam, int32_t lParam);
  void ReadNotice(int32_t socket);
  // A read notice for which the platform counts no bytes waiting.
  void ReadUncounted(int32_t socket);
  // With UseBuffer: the datagram kept, then DataArrival(count) whatever the
  // receive achieved; without: handed out.
  void ReadDatagram(int32_t socket, int32_t count);
  struct Datagram {
    ByteArray bytes;       // n + 1 elements, the spare zero last
    int32_t length = 0;    // what the receive returned
    SocketAddress from{};  // the sender's
  };
  // One datagram of up to n bytes; false when the receive failed
  // (reported, and the socket closed when fatal).
  bool Receive(int32_t socket, int32_t n, Datagram& d);
  // Counts a datagram received and takes its sender as RemoteHost.
  void Accept(const Datagram& d);
  void TakeSender(const SocketAddress& from);
  // The steps behind a receive: RawDataStream with bAmount n, or the buffer.
  void HandOut(Datagram& d, int32_t n);
  bool Keep(Datagram& d);
  // A relay whose count says it may still stand (nwUDPRelay.cpp).
  std::shared_ptr<const DatagramRelay> StandingRelay();
  // A datagram while a relay is set (nwUDPRelay.cpp).
  void ReadRelayed(const DatagramRelay& via, int32_t socket, int32_t count);

  // Whether remotePort is still as the last send stored it, and the port
  // it names.
  struct SentPort {
    bool known = false;
    int32_t number = 0;
  };
  SentPort sentPort;
  std::string remoteHost;
  std::string remoteHostIP;
  // Every change of remoteHostIP goes through here: the two records below
  // no longer stand for it.
  void TakeHostIP(std::string address);
  // The address record of the last send's host and port, and the text of
  // the last sender taken as RemoteHost: a run of datagrams to and from one
  // peer parses and prints its address once, and a datagram from the peer
  // the properties already name rewrites neither of them.
  struct SentTo {
    bool current = false;  // made from remoteHostIP as it is now
    int32_t port = -1;
    SocketAddress address{};
  };
  SentTo sentTo;
  struct HeardFrom {
    SocketAddress from{};  // its port is not part of the text
    std::string text;
    bool taken = false;  // RemoteHostIP and RemoteHost read text, as Accept left them
  };
  HeardFrom heardFrom;
  // pendingData waits for a look-up's answer.
  bool awaiting = false;
  // wsSendData calls inside their resolver request: a job the resolver
  // cancels meanwhile is superseded by that request, whose datagram waits.
  int32_t lookupStarts = 0;
  // The look-up whose outcome DNSSingleJobDone is handling (job 0: none).
  struct Report {
    int32_t job = 0;
    bool failed = false;
    std::string address;
  };
  Report report;
};

}  // namespace nw
