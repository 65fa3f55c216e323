// The event-driven UDP socket: one object owns at most one datagram
// socket. wsBind binds it to a local port and starts receiving; wsSendData
// sends one datagram to RemoteHost:RemotePort, first looking a host name up
// through the object's own resolver; every datagram that arrives is either
// handed out at once (RawDataStream, with the sender's address and port) or
// kept in the object's buffer (DataArrival, then wsGetData). Every method
// returns at once; failures come back as Error events, never as failures
// of the call.
//
// States and transitions
// ----------------------
// Every change of State goes through one procedure that raises
// StateChange(NewState, OldState) first and stores the state afterwards;
// the value the handler leaves in NewState is the one stored. There is no
// State property: callers follow StateChange. wsBind moves to Listening
// (through Closed when it replaces a socket). Every close of a socket ends
// in Closed. A look-up for a send moves to ResolvedHost once its datagram
// has gone, or to Error when it fails; neither says anything about the
// socket, which goes on receiving. A failed notification registration
// passes through Error to Closed.
//
//   sckUDPClosed         1  after construction (no event) and after every close of a socket
//   sckUDPListening      2  wsBind bound the socket and asked for its notifications
//   sckUDPResolvingHost  3  never entered
//   sckUDPResolvedHost   4  a look-up for a send succeeded (entered after that datagram went)
//   sckUDPError          5  a look-up for a send failed; or the registration of wsBind failed
//   sckUDPResolveError   6  never entered
//
// A socket is closed by a fatal platform error of a bind, send or receive
// (Error, then StateChange to Closed), by an error word in a notification,
// by a change of RemoteHost, by a wsBind that replaces it and by
// destruction; each close raises DataUnRead when bytes were buffered. The
// socket a send makes when the object has none is neither bound by the
// object nor registered for notifications: nothing is received on it.
//
// Who runs on what
// ----------------
//   message 13379 (socket notification, wParam = socket, lParam = error << 16 | event):
//     only for the object's own socket; an error word reports Error and
//     closes the socket; read -> one datagram is received (DataArrival or
//     RawDataStream); write -> IsWriteAble (and SendReady after a send that
//     would have blocked).
//   DNSSingleJobDone (the object's own resolver): an answer sends the
//     waiting datagram and moves to ResolvedHost; an error reports the
//     resolver's Error, moves to Error and drops the datagram; a
//     cancellation drops it.
//
// Re-entrancy
// -----------
// A handler may call any method of the object in any event, releasing the
// last reference included. When a handler starts an operation of its own
// (wsBind, a wsSendData that sends or starts a look-up, a change of
// RemoteHost) or its socket is replaced or closed, the procedure that
// raised the event stops there: the handler's operation wins, and a
// StateChange handler that started one keeps the state it left. A handler
// of a StateChange that asks for that very change again (a close's
// StateChange handler that closes) is not told it twice. While the object
// is being destroyed, handlers of its last close cannot start a bind or a
// send.
//
// Choices made here
// -----------------
// - A send whose RemotePort names no port -- empty, a service the platform
//   does not know for UDP, or a number outside 0 to 65535 or the 32-bit
//   range -- raises Error(10014, "Bad Address") (the object's own
//   condition: the last-error pair stays) and sends nothing; RemotePort
//   keeps its text and the datagram stays pending. A port that names one is
//   stored back into RemotePort as its number.
// - wsBind reports a port number outside 0 to 65535 (or the 32-bit range)
//   the same way and starts nothing, except -1: the port look-up gives -1
//   for "no port" (an empty text, an unknown service name), and wsBind
//   binds a port the platform chooses for it -- so "-1" itself, an empty
//   text, an unknown service name and "0" all bind a port of the
//   platform's choice.
// - When wsBind cannot make a socket (Error with the platform's number),
//   the bind runs on whatever the object still holds and fails with its
//   own error: 10038 without a socket; an old bound socket is closed.
// - A dotted RemoteHost is its own address: a send never looks it up, also
//   when a receive set RemoteHost to the sender's address while
//   HostResolved was False (the look-up would be a reverse one, which fails
//   for an address without a name and would lose the datagram).
// - Changing RemoteHost cancels a look-up still running, and with it the
//   datagram waiting for it: a late answer for the old name never sends to
//   it. A look-up's answer sends only a datagram that is still waiting.
// - A read notice whose count of waiting bytes is 0 reads nothing, unless
//   a look that takes nothing finds a datagram all the same: one that came
//   after the count is read as usual; a zero-length one is taken and
//   dropped without an event; one the platform could not keep (out of
//   memory) is taken and its receive fails (10040). The count reads 0 for
//   the last two, and leaving them would keep them in front of every
//   datagram behind them for good.
// - Only a send or receive that would have blocked turns IsWriteAble or
//   IsReadAble False (and owes SendReady): an error whose Error handler set
//   ErrNumber to 0 keeps the socket and leaves both flags alone.
// - A send made from inside the resolver's report, for the name being
//   reported, is answered from that report: sent to its address, or
//   dropped without another Error when the report is the name's failure.
// - The datagram a send stores stays after it is sent (PendingData); a
//   datagram longer than the platform takes fails as the platform says
//   (10040), which is fatal for the socket like every send error.
// - The handle of the last look-up is not kept: nothing would read it.
// - A received datagram that cannot be kept -- the buffer refuses it for want
//   of memory or because its 32-bit count would overflow, or no memory for
//   the datagram's array -- is reported as the platform error 10055 (fatal
//   like a failed receive: Error, then the close unless the handler clears
//   ErrNumber), not counted and not taken as the last sender; without an
//   array it is dropped from the socket, so the datagrams behind it come.
//
// Additions
// ---------
// - SendReady, the last event: raised once when the socket can take data
//   again after a send could not be made because the socket would have
//   blocked, so that a sender can be driven by events alone instead of
//   polling IsWriteAble. It comes with the write notification, after
//   IsWriteAble is set, and never for the notification that comes with a
//   new socket. A program that does not subscribe sees nothing else change.
//
// - AddressFamily (a 32-bit integer, let/get; constants in
//   nwAddressFamily.h): nwAFInet (2, the default) is IPv4 alone, exactly as
//   above. With nwAFInet6 (23) or nwAFUnspec (0), RemoteHost may be an
//   IPv6 address, with or without brackets, and a name is looked up for
//   its IPv6 addresses (nwAFInet6) or both kinds, IPv6 first (nwAFUnspec).
//   wsBind binds every IPv6 address: IPv6 peers alone with nwAFInet6, both
//   kinds with nwAFUnspec (a dual-stack socket, which sends to IPv4
//   targets too). The sender of a datagram (RawDataStream's hIP,
//   RemoteHost, RemoteHostIP) is IPv6 in the compressed form, an IPv4
//   sender on a dual-stack socket dotted IPv4. An unbound object sends
//   from a socket of the target's own family. Sending to an IPv6 target
//   from an IPv4 socket (or back) fails with the platform's error, as a
//   send does. Another value than 0, 2 and 23 is ignored. On an IPv6
//   socket, SocketOptions' IP-level time to live is the hop limit.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/Variant.h"
#include "norvane5/nwAddressFamily.h"
#include "norvane5/nwNotifyDNS.h"
#include "norvane5/nwSubclass.h"

#include <cstdint>
#include <memory>
#include <string>

class nwSocketUDPOptions;
class nwWinsockInfo;

namespace nw {
class UdpSocket;
struct UdpInternals;
}

enum nwUDPState : int32_t {
  sckUDPClosed = 1,
  sckUDPListening = 2,
  sckUDPResolvingHost = 3,
  sckUDPResolvedHost = 4,
  sckUDPError = 5,
  sckUDPResolveError = 6,
};

// Passed unchanged as the platform's send flags.
enum nwUDPSendOptions : int32_t {
  Msg_UDP_NORMAL = 0,
  Msg_UDP_DONTROUTE = 4,
};

class NW_EXPORT nwUDP : public nwSubclass, public nwNotifyDNS, public std::enable_shared_from_this<nwUDP> {
 public:
  static std::shared_ptr<nwUDP> New();
  ~nwUDP() override;
  nwUDP(const nwUDP&) = delete;
  nwUDP& operator=(const nwUDP&) = delete;

  // ------------------------------------------------------------ properties --
  int32_t BytesSent() const;
  int32_t BytesReceived() const;
  // -1 when the object holds no socket.
  int32_t SocketHandle() const;
  // Switching counting leaves the counters as they are.
  nw::Boolean UseByteCounting() const;
  void UseByteCounting(nw::Boolean value);
  void Tag(const std::string& value);
  std::string Tag() const;
  std::shared_ptr<nwSocketUDPOptions> SocketOptions() const;
  nw::Boolean HostResolved() const;
  // Read at each read notification.
  void UseBuffer(nw::Boolean value);
  nw::Boolean UseBuffer() const;
  nw::Boolean IsReadAble() const;
  nw::Boolean IsWriteAble() const;
  std::string RemoteHostIP() const;
  // Let, when the text differs: a dotted address is its own RemoteHostIP
  // (HostResolved True), a name empties it (HostResolved False); a running
  // look-up is cancelled and the socket closed. Each receive sets both
  // RemoteHost and RemoteHostIP to the sender's address.
  void RemoteHost(const std::string& value);
  std::string RemoteHost() const;
  // A number or a service name, stored unchanged; each send stores the
  // number it names.
  void RemotePort(const std::string& value);
  std::string RemotePort() const;
  // Stored unchanged; the bound port after wsBind, "0" after a close.
  void LocalPort(const std::string& value);
  std::string LocalPort() const;
  // Read-and-clear, each on its own.
  int32_t LastErrorCode();
  std::string LastErrorString();
  std::shared_ptr<nwWinsockInfo> WinsockInfo() const;

  // --------------------------------------------------------------- methods --
  // Binds a new socket to lPort (a number or a service name; empty: the
  // LocalPort property) on every local address and starts receiving.
  void wsBind();
  void wsBind(std::string& lPort);
  // A text Data receives text, a byte-array Data bytes; MaxLen -1 means all,
  // and is set to the count taken.
  void wsGetData(nw::Variant& Data);
  void wsGetData(nw::Variant& Data, int32_t& MaxLen);
  // Text or bytes (anything else is sent as its text) as one datagram.
  void wsSendData(const nw::Variant& Data, nwUDPSendOptions sndFlags = Msg_UDP_NORMAL);
  void ClearLastError();

  // ---------------------------------------------------------------- events --
  nw::Event<nwUDPState, nwUDPState> StateChange;                        // NewState, OldState
  nw::Event<int32_t, int32_t> NewSocketHandle;                          // OldHandle, NewHandle
  nw::Event<int32_t, std::string> Error;                                // ErrNumber, ErrStr
  nw::Event<nw::ByteArray, int32_t, std::string, int32_t> RawDataStream;  // bReadA, bAmount, hIP, hPort
  nw::Event<int32_t> DataArrival;                                       // BytesTotal
  nw::Event<nw::ByteArray, int32_t> DataUnRead;                         // bReadA, bAmount
  // Addition (see above): room again after a send that would have blocked.
  nw::Event<> SendReady;

  // Addition (see above): nwAFInet (default), nwAFInet6 or nwAFUnspec.
  void AddressFamily(int32_t value);
  int32_t AddressFamily() const;

  // ---------------------------------------------------- library interfaces --
  EMsgResponse MsgResponse() override { return emrConsume; }
  void MsgResponse(EMsgResponse) override {}
  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) override;

  void DNSSingleJobDone(int32_t& jhWnd, std::string& phName, std::string& hName, std::string& hAlias,
                        std::string& hIP, nw::Boolean& rCancelled, nw::Boolean& rError,
                        int32_t& rErrorCode, std::string& rErrorDescription) override;
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, nw::Boolean&,
                  nw::Boolean&, int32_t&, std::string&) override {}

 private:
  nwUDP();
  friend class nw::UdpSocket;  // makes the object with its implementation and shared count in one allocation
  friend struct nw::UdpInternals;  // a SOCKS5 association's relay (udp/DatagramRelay.h)

  // Lives in the same allocation, right after the object (set by it).
  nw::UdpSocket* impl_ = nullptr;
};
