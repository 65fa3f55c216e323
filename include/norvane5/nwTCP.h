// The event-driven TCP socket: one object owns at most one stream socket,
// which either connects to a peer (by address or by name, with an optional
// time-out), moves data, or listens and hands out the connections it takes.
// Every method returns at once; progress comes back as events raised on the
// owner's thread from the notification window's messages.
//
// States and transitions
// ----------------------
// Every change of State goes through one procedure that raises
// StateChange(NewState, OldState) first and stores the state afterwards,
// so a handler still reads the old State; the value the handler leaves in
// NewState is the one stored. wsConnect moves to Connecting, to
// ResolvingHost while a host name is looked up, to ResolvedHost when the
// address is known, back to Connecting once the socket is set up and to
// Connected when the connect completes. wsBind moves to Listening,
// wsAccept to Connected. Every close of a socket ends in Closed; a failed
// look-up ends in ResolveError, a failed notification registration passes
// through Error (and stays there only when no socket was ever made).
//
//   sckTCPClosed            0  after construction and after every close of a socket
//   sckTCPOpen              1  never entered
//   sckTCPListening         2  wsBind listens
//   sckTCPConnectionPending 3  never entered
//   sckTCPResolvingHost     4  wsConnect is looking a host name up
//   sckTCPResolvedHost      5  the name resolved; the socket is about to be made
//   sckTCPConnecting        6  wsConnect accepted its target; again once the socket is set up
//   sckTCPConnected         7  the connect completed, or wsAccept adopted a connection
//   sckTCPClosing           8  never entered
//   sckTCPError             9  notification registration failed
//   sckTCPResolveError     10  the name could not be resolved (or the look-up not started)
//
// Who runs on what
// ----------------
//   message 17475 (socket notification, wParam = socket, lParam = error << 16 | event):
//     only for the object's own socket; an error word reports Error and
//     closes silently; read -> receive (DataArrival or RawDataStream), write
//     -> IsWriteAble (and SendReady after a send was cut short), out-of-band -> RawDataStream with IsOOB True, accept ->
//     ConnectionRequest, connect -> Connected, close -> the bytes still
//     waiting are read as a read notification would, then Closed.
//   message 275 (the shared one-second tick): counts ConnectionTimeOut while
//     a connect is pending; at the limit the socket is closed silently and
//     Error(10060) follows. A listener whose accepts are held (below) asks
//     for its accept notifications again.
//   DNSSingleJobDone (the object's own resolver): an error reports Error and
//     moves to ResolveError, an answer connects to its address, a
//     cancellation does nothing.
//
// Re-entrancy
// -----------
// A handler may call any method of the object, wsClose and releasing the
// last reference included. When a handler starts a new operation (wsConnect,
// wsBind, wsAccept, wsClose) or its socket is replaced or closed, the
// procedure that raised the event stops there: the handler's operation wins,
// and a StateChange handler that started one keeps the state it left. A call
// refused for its arguments (Error 10014) starts nothing and changes
// nothing, the attempt under way included. A close raises Closed at most
// once per socket; a handler of a StateChange that asks for that same change
// again (a close's StateChange handler that closes) finds it announced
// already and is not told it twice.
//
// Choices made here
// -----------------
// - A port text for wsConnect (argument or RemotePort) that names no port --
//   a service name the platform does not know, or a number outside 0 to
//   65535 -- is reported as Error(10014, "Bad Address") before anything else
//   happens, exactly like a missing port, instead of silently trying port
//   65535. wsBind reports a number outside 0 to 65535 the same way, except
//   -1: the port look-up gives -1 for "no port" (an empty text, an unknown
//   service name), and wsBind listens on any free port for it, as for "0"
//   -- so "-1" itself, an unknown service name and "0" all listen on a
//   port the platform chooses.
// - RemotePort accepts a text that reads as a number (blanks around it, a
//   sign, a decimal point and an exponent; a fraction rounds to the nearest
//   whole number, halves to even) and stores that number's decimal text.
//   Anything else throws nw::RuntimeError(13), a number beyond the 32-bit
//   range nw::RuntimeError(6); the value is then unchanged.
// - SocketOptions().Listening() reads the TCP-level option 2, which the
//   platform answers with whether the socket is listening (1) or not (0).
// - wsClose closes a connected socket at once, with the Linger the caller
//   set: after SocketOptions().Linger(true) the peer sees a reset, and the
//   stored True stays for the next socket. Every other close (the peer's
//   close, an error, a time-out, a reconnect, a new bind, wsClose of a
//   socket without a peer) turns Linger off first and so is graceful, which
//   also sets the stored value back to False.
// - Closing a socket unregisters it from SocketOptions (Handle becomes -1),
//   because the platform reuses handle numbers: a later socket with the same
//   number still gets the stored options, and no option call reaches a
//   socket of another owner.
// - wsClose, wsBind, wsAccept and a wsConnect to an address cancel a name
//   look-up that is still running, so a late answer never connects an object
//   that has been told to do something else. wsClose on a connect that has
//   no socket yet (resolving, or from inside wsConnect's own events) moves
//   to sckTCPClosed.
// - When the peer closes, the bytes still waiting in the socket are read
//   first (DataArrival / RawDataStream), so nothing it sent is lost; and
//   the bytes behind an urgent byte that is not inline, which the platform's
//   count of waiting bytes does not show, are read as well.
// - Closed is raised when the socket had a peer as the close began; the
//   shutdown of the close itself can end a connection whose peer has
//   already closed, and with it the peer's address.
// - A wsConnect made from inside the report of a look-up, for the name being
//   reported (a retry from Error, say), is answered with that report's
//   outcome, since the resolver starts nothing new for it.
// - A LocalPort outside 0 to 65535 is not bound before a connect.
// - While the object is being destroyed, handlers of its last close cannot
//   start a connect, a bind or an accept on it.
// - If a ConnectionRequest handler adopts the connection and still leaves
//   bAllow False, the adopting object closes it properly (as its wsClose
//   would). wsAccept ignores a handle that an nwTCP object already holds.
// - wsSendData with more than 2147483647 bytes throws nw::RuntimeError(6).
// - An accept that fails for want of descriptors or memory (10024, 10055)
//   raises Error as any failed accept, and then the listener stops asking
//   for accept notifications until the next tick: the connection stays
//   pending, and trying again at once would only fail again at once. At
//   the tick it is taken if it can be, so a listener tries at most about
//   once a second while the process is out of descriptors.
// - wsAccept checks its notification registration: when it fails, the
//   adopted connection ends as a connect's failed registration does
//   (Error(11005), sckTCPError, a silent close), without Connected.
// - Received bytes that cannot be kept -- the buffer refuses the block for
//   want of memory or because its 32-bit count would overflow -- are
//   reported as the platform error 10055 (fatal like a failed receive:
//   Error, then a silent close unless the handler clears ErrNumber) and are
//   not counted in BytesReceived; the DataArrival that follows is raised as
//   usual. When the array for all the waiting bytes cannot be had, a
//   smaller read is made (down to 4096 bytes, then 10055 as above), so the
//   data moves on and the last reads at the peer's close still get all of
//   it. DataUnRead gets the buffer's bytes without a copy.
// - A connection offered by ConnectionRequest with bAllow True belongs to the
//   caller until some object adopts it with wsAccept; nothing closes it
//   otherwise.
//
// Additions
// ---------
// - SendReady, the last event: raised once when the socket can take data
//   again after a wsSendData was cut short (SendProgress), so that a bulk
//   sender can be driven by events alone instead of polling IsWriteAble.
//   It comes with the write notification, after IsWriteAble is set, and
//   never for the notification that follows a connect or an accept. A
//   program that does not subscribe sees nothing else change.
//
// - AddressFamily (a 32-bit integer, let/get; constants in
//   nwAddressFamily.h): nwAFInet (2, the default) is IPv4 alone, exactly as
//   above. With nwAFInet6 (23) or nwAFUnspec (0), RemoteHost and
//   wsConnect's RemotePeer may be an IPv6 address, with or without
//   brackets ([::1]), and a name is looked up for its IPv6 addresses
//   (nwAFInet6, the first one connected to) or for both kinds
//   (nwAFUnspec). With nwAFUnspec a name of several addresses races them
//   (RFC 8305): IPv6 first, the kinds alternating, the next attempt 250 ms
//   after the last unless one has connected (at once when all under way
//   have failed); the first to connect wins, the others are closed without
//   a word. The events are those of one connect: one Connected, or one
//   Error -- the last attempt's (10061 when every one was refused) -- then
//   StateChange to Closed; ConnectionTimeOut covers the whole race
//   (Closed, then Error(10060)). SocketHandle is -1 while the attempts
//   run, and the winner's handle is taken without NewSocketHandle, as no
//   socket of the object is replaced. wsBind listens on every IPv6
//   address: with nwAFInet6 for IPv6 peers alone, with nwAFUnspec for IPv4
//   peers as well. Addresses are text everywhere: IPv6 in the compressed
//   form without brackets (RemoteHostIP "::1", ConnectionRequest's hIP),
//   an IPv4 peer of a listener that takes both as dotted IPv4, never as
//   ::ffff:a.b.c.d. An address literal picks its own family, so a dotted
//   IPv4 target connects over IPv4 whatever AddressFamily says; the family
//   decides look-ups and listening. Another value than 0, 2 and 23 is
//   ignored. On an IPv6 socket, SocketOptions' IP-level time to live is
//   the socket's hop limit.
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

class nwSocketOptions;
class nwWinsockInfo;

namespace nw {
class TcpSocket;
}

enum nwTCPState : int32_t {
  sckTCPClosed = 0,
  sckTCPOpen = 1,
  sckTCPListening = 2,
  sckTCPConnectionPending = 3,
  sckTCPResolvingHost = 4,
  sckTCPResolvedHost = 5,
  sckTCPConnecting = 6,
  sckTCPConnected = 7,
  sckTCPClosing = 8,
  sckTCPError = 9,
  sckTCPResolveError = 10,
};

// Passed unchanged as the platform's send flags.
enum nwTCPSendOptions : int32_t {
  Msg_NORMAL = 0,
  Msg_OOB = 1,
  Msg_DONTROUTE = 4,
};

class NW_EXPORT nwTCP : public nwSubclass, public nwNotifyDNS, public std::enable_shared_from_this<nwTCP> {
 public:
  static std::shared_ptr<nwTCP> New();
  ~nwTCP() override;
  nwTCP(const nwTCP&) = delete;
  nwTCP& operator=(const nwTCP&) = delete;

  // ------------------------------------------------------------ properties --
  nw::Boolean IsReadAble() const;
  nw::Boolean IsWriteAble() const;
  // Read-and-clear, each on its own.
  std::string LastErrorString();
  int32_t LastErrorCode();
  // Switching counting leaves the counters as they are.
  nw::Boolean UseByteCounting() const;
  void UseByteCounting(nw::Boolean value);
  int32_t BytesSent() const;
  int32_t BytesReceived() const;
  void Tag(const std::string& value);
  std::string Tag() const;
  // Read at each read notification.
  void UseBuffer(nw::Boolean value);
  nw::Boolean UseBuffer() const;
  // In ticks (seconds); 0 means none; a negative value stores 0.
  void ConnectionTimeOut(int16_t value);
  int16_t ConnectionTimeOut() const;
  std::shared_ptr<nwWinsockInfo> WinsockInfo() const;
  // -1 when the object holds no socket.
  int32_t SocketHandle() const;
  std::shared_ptr<nwSocketOptions> SocketOptions() const;
  // The port asked for before a connect; the actual one after a connect,
  // bind or accept. A negative value is ignored.
  int32_t LocalPort() const;
  void LocalPort(int32_t value);
  // Decimal text. Let: see "Choices made here" above.
  std::string RemotePort() const;
  void RemotePort(const std::string& value);
  std::string RemoteHostIP() const;
  // Let: a new text sets RemoteHostIP to itself when it is a dotted address,
  // to "" otherwise.
  void RemoteHost(const std::string& value);
  std::string RemoteHost() const;
  nwTCPState State() const;

  // --------------------------------------------------------------- methods --
  // Closes the socket: Closed while it has a peer, StateChange to
  // sckTCPClosed, DataUnRead when bytes were buffered.
  void wsClose();
  // An empty argument takes the RemoteHost / RemotePort property.
  void wsConnect(const std::string& RemotePeer = {}, const std::string& RemotePort = {});
  // Text or bytes (anything else is sent as its text). Empty data throws
  // nw::RuntimeError(9); on an unconnected object nothing happens.
  void wsSendData(const nw::Variant& Data, nwTCPSendOptions sndFlags = Msg_NORMAL);
  // A text Data receives text, a byte-array Data bytes; MaxLen -1 means all,
  // and is set to the count taken.
  void wsGetData(nw::Variant& Data);
  void wsGetData(nw::Variant& Data, int32_t& MaxLen);
  // Listens on lPort (a number or a service name; empty: LocalPort, and the
  // variable receives that text).
  void wsBind();
  void wsBind(std::string& lPort);
  // Adopts a connection offered by ConnectionRequest.
  void wsAccept(int32_t requestID);
  void ClearLastError();

  // ---------------------------------------------------------------- events --
  nw::Event<> Connected;
  nw::Event<> Closed;
  nw::Event<int32_t, int32_t> NewSocketHandle;                               // OldHandle, NewHandle
  nw::Event<int32_t, std::string> Error;                                     // ErrNumber, ErrStr
  nw::Event<nwTCPState, nwTCPState> StateChange;                             // NewState, OldState
  nw::Event<> SendComplete;
  nw::Event<int32_t, int32_t> SendProgress;                                  // BytesSent, bytesRemaining
  nw::Event<int32_t> DataArrival;                                            // BytesTotal
  nw::Event<nw::ByteArray, int32_t, nw::Boolean> RawDataStream;              // bReadA, bAmount, IsOOB
  nw::Event<nw::Boolean, int32_t, std::string, int32_t> ConnectionRequest;   // bAllow, requestID, hIP, hPort
  nw::Event<nw::ByteArray, int32_t> DataUnRead;                              // bReadA, bAmount
  // Addition (see above): room again after SendProgress.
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
  nwTCP();
  friend class nw::TcpSocket;  // makes the object with its implementation and shared count in one allocation

  // Lives in the same allocation, right after the object (set by it).
  nw::TcpSocket* impl_ = nullptr;
};
