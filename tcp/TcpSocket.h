// The private implementation of nwTCP: the socket core with the stream
// socket's own fields and procedures -- the connect path with its look-up
// and time-out, the two receive styles and sending, listening and
// accepting, and the TCP steps of a close. The public object forwards to
// it and raises its events through `owner()`.
#pragma once

#include "core/ShortText.h"
#include "core/SocketCore.h"
#include "tcp/ConnectRace.h"
#include "norvane5/nwSocketOptions.h"
#include "norvane5/nwTCP.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nw {

// What a new nwSocketOptions writes to a socket registered with it, and
// what its Linger(false) writes (nwSocketOptions.cpp).
void TcpInitialOptions(int32_t socket);
void TcpLingerOff(int32_t socket);

class TcpSocket final : public SocketOf<nwTCP, nwSocketOptions> {
 public:
  explicit TcpSocket(nwTCP& object);
  // The public object, which New() makes together with its shared count.
  struct MadeObject;

  // Widest first, so that nothing is padded.
  ShortText remotePort{std::string_view("0")};
  ShortText connectHost;
  ShortText connectPort;
  ShortText remoteHost;
  ShortText remoteHostIP;
  // The socket (its sockId) whose accept notice is switched off until the
  // next tick, after an accept failed for want of descriptors; 0 for none.
  uint64_t heldAccepts = 0;
  // With nwAFUnspec, a name's addresses race (ConnectRace.h); made for
  // the first race.
  std::unique_ptr<ConnectRace> race;
  int32_t localPort = 0;
  int32_t timeoutTicks = 0;
  int16_t connectionTimeOut = 0;
  Boolean connectPending = false;
  // The look-up whose outcome DNSSingleJobDone is handling. The resolver
  // answers a request for the same name made from inside that report with
  // the same job and starts nothing ...
  int32_t reportingJob = 0;
  // ... so the wsConnect that made it is recorded here, and the report's
  // outcome is handled once more for it.
  uint64_t rejoinOp = 0;
  // Cancels the race under way; true when one was.
  bool CancelRace() { return race && race->Cancel(); }

  // The public methods (nwTCP.cpp, nwTCPConnect.cpp, nwTCPData.cpp,
  // nwTCPListen.cpp).
  void RemotePort(const std::string& value);
  void RemoteHost(const std::string& value);
  void wsClose();
  void wsConnect(const std::string& RemotePeer, const std::string& RemotePort);
  // The outcome of the object's own look-up.
  void DNSSingleJobDone(int32_t jhWnd, const std::string& hIP, Boolean rCancelled, Boolean rError,
                        int32_t rErrorCode, const std::string& rErrorDescription);
  void wsSendData(const Variant& Data, nwTCPSendOptions sndFlags);
  void wsBind(std::string& lPort);
  void wsAccept(int32_t requestID);
  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam);

 private:
  // The close (nwTCP.cpp).
  bool ReleaseSocket(bool Silent) override;
  void CloseHandle() override;
  void ResetFields() override;
  bool IsPeerConnected(int32_t socket = 0);
  // IsPeerConnected of the object's socket for the send path, answered
  // from the platform's bookkeeping where it can be (no system call).
  bool HasPeer();
  // The platform close of the object's socket: graceful (Linger turned off
  // first, as the close procedure does) or with the caller's Linger.
  enum class Lingering { Off, AsSet };
  void ReleaseSock(Lingering lingering);

  // Connect path (nwTCPConnect.cpp).
  void CancelResolve();
  // The outcome of a look-up: connect to the address or report the error.
  void Resolved(bool failed, int32_t code, const std::string& text, const std::string& address,
                const std::vector<std::string>& addresses);
  void ConnectSock(const std::string& address);
  // The race's start and its two ends.
  void ConnectRaced(const std::vector<std::string>& addresses);
  void RaceWon(int32_t socket, int family);
  void RaceLost(int32_t code);
  void ConnectDone();
  void ReadPeerInfo();
  void CheckTimeOut();

  // Data (nwTCPData.cpp).
  void SockMessage(int32_t wParam, int32_t lParam);
  void ReadNotification(int32_t socket);
  void ReadRest(int32_t socket);
  // Receive steps shared by both styles; an empty array when nothing came.
  ByteArray Receive(int32_t socket, int32_t n, int32_t& r);
  void RecvSock(int32_t socket, int32_t n);
  void RecvRaw(int32_t socket, int32_t n, bool IsOOB);

  // Listen and accept (nwTCPListen.cpp).
  void gAccept();
  void HoldAccepts();
  // At the tick: a listener whose accepts are held hears of them again.
  void ResumeAccepts();
};

}  // namespace nw
