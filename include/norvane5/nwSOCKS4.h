// The SOCKS4 client: CONNECT and BIND through a SOCKS4 proxy, with the user
// id taken from UserName. Like nwSOCKS5 it owns no socket: the caller
// attaches one of its own nwTCP objects with UseTCP (the two classes share
// the in-use mark, so one TCP object is held by at most one proxy object of
// either class), sets the target and the command, and connects the TCP
// object to the proxy itself. SOCKS4 carries IPv4 addresses only, so a
// target given by name is first resolved here, through the object's own
// nwDNS. The object raises no progress texts.
//
// The negotiation
// ---------------
// There are no levels; a phase is the whole state: nothing sent, the
// request sent, the first reply received, the second reply received (BIND
// only). It goes back to nothing sent at every Connected and by every
// Reset (UseTCP, a change of Use, every Closed, and every event with Use
// off).
//
//   nothing sent      Connected: with RemoteHostIP known the request goes at
//                     once; with only a name, the name is resolved first and
//                     the request goes when the answer comes
//   request sent      the next 8 bytes are the reply: CONNECT -> Successful,
//                     BIND -> SuccessfulBind (SOCKS4BindedPort)
//   first reply       BIND (Method exactly 2): the next 8 bytes are the second
//                     reply -> SOCKSHostConnected (SOCKS4RemoteHost,
//                     SOCKS4LocalPort)
//   done              data events are passed on with the TCP event's values
//
// Who runs on what
// ----------------
//   Connected      Use on: the request (or the resolution). Use off: Reset.
//   Closed         Use on: 12004 when the request went and no reply byte came,
//                  12005 when a reply came only in part (no close). Reset.
//   Error          10061 -> 12011, 11001 -> 12012, with close; others ignored.
//   DataArrival,   Use on: before the request, 12003; then the replies; then
//   RawDataStream  passed on. Use off: Reset, then passed on.
//   DNSSingleJobDone  an answer sets RemoteHostIP and sends the request; a
//                  failure, or an answer without an address, is 12001.
// Every error goes through one step: a code equal to the last one raised on
// the same connection is not raised again; otherwise LastErrorCode/
// LastErrorString are set and SOCKS4Error is raised with that stored pair
// itself (a handler's change to its arguments changes them). An error with
// close, repeated or not, ends the connection: the TCP object's wsClose
// follows, and nothing more of that connection is decoded, reported or
// passed on, however it ends (a Closed, or a reset that raises none). The
// remembered code is forgotten at every Reset and at every Connected.
//
// Replies across reads
// --------------------
// A reply is taken once its 8 bytes are there, however they were split;
// bytes behind it in the same read are the next reply (BIND) or the
// target's data, passed on in the same event (as RawDataStream of the rest,
// or as DataArrival of their count with the bytes left in the TCP object's
// buffer). The reply's version byte is not examined.
//
// Re-entrancy
// -----------
// A handler of any event may call any method, release this object or the
// TCP object, or close the TCP object; what the object was doing with the
// event's bytes then stops, and a released object raises nothing more.
//
// Choices made here
// -----------------
// - RemotePort: a number outside 0 to 65535 is refused like a port that
//   cannot be found (12002, with close), before anything is sent.
// - The phase starts again at every Connected, so a connection that
//   ended without Closed leaves nothing stale for the next.
// - A name that resolves to no usable address (0.0.0.0 comes back empty)
//   is 12001 with close, not a new resolution of the same name.
// - A resolution still running when the connection closes (or at any
//   Reset) is cancelled: no request is built for a connection that is gone.
// - A UserName with a zero character would end the user id early and let
//   the rest be read as more of the request: 12015 with close, before
//   anything is sent or resolved.
// - A proxy that closes with a reply half sent: 12005 (no close).
// - UseTCP with no object (a null pointer) does nothing.
//
// Additions
// ---------
// - HandshakeTimeOut: the seconds the hand-shake may take, counted on the
//   shared one-second tick like nwTCP's ConnectionTimeOut, from Connected
//   (the resolution of a target name included) to the first reply. When it
//   runs out: 12005 with close. 0, the default, waits for ever; a new value
//   counts from the next Connected.
// - RemoteResolve (Boolean, default False: the target's name is resolved
//   here, as above): when True, a RemoteHost that is not a dotted address
//   is not looked up; the request names it instead, as SOCKS4a has it --
//   DSTIP 0.0.0.1, the user id and its 0, then the name and a 0 -- and the
//   proxy resolves it. RemoteHostIP stays empty. A name holding a zero
//   byte cannot be sent: 12001 with close.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/nwNotifyDNS.h"

#include <cstdint>
#include <memory>
#include <string>

class nwTCP;

namespace nw {
class Socks4Client;
}

// Every value other than nwSOCKS4Connect is taken as BIND; the second BIND
// reply is awaited only for exactly nwSOCKS4Bind.
enum nwSOCKS4Method : int32_t {
  nwSOCKS4Connect = 1,
  nwSOCKS4Bind = 2,
};

class NW_EXPORT nwSOCKS4 : public nwNotifyDNS, public std::enable_shared_from_this<nwSOCKS4> {
 public:
  static std::shared_ptr<nwSOCKS4> New();
  ~nwSOCKS4() override;
  nwSOCKS4(const nwSOCKS4&) = delete;
  nwSOCKS4& operator=(const nwSOCKS4&) = delete;

  // ------------------------------------------------------------ properties --
  std::string RemoteHost() const;
  // A new text sets RemoteHostIP to itself when it is a dotted address, to
  // "" otherwise; the same text again changes nothing.
  void RemoteHost(const std::string& value);
  // Also set by the resolution of RemoteHost, and kept for later connections.
  std::string RemoteHostIP() const;
  // A number or a service name; at each request it becomes the number
  // looked up, as decimal text ("-1" when there is none).
  std::string RemotePort() const;
  void RemotePort(const std::string& value);
  std::string UserName() const;
  void UserName(const std::string& value);
  nw::Boolean Use() const;
  // A change closes the attached TCP object's connection and resets.
  void Use(nw::Boolean value);
  nwSOCKS4Method Method() const;
  // A change closes the attached TCP object's connection.
  void Method(nwSOCKS4Method value);
  // Read-and-clear, each on its own (the text back to "No Error").
  int32_t LastErrorCode();
  std::string LastErrorString();
  // What the proxy reported; "-1" until then and after every Reset.
  std::string SOCKS4BindedPort() const;
  std::string SOCKS4RemoteHost() const;
  std::string SOCKS4LocalPort() const;

  // --------------------------------------------------------------- methods --
  // Attaches the caller's TCP object (which the caller keeps owning); one
  // held by a proxy object already is refused with 12014.
  void UseTCP(const std::shared_ptr<nwTCP>& lSo);
  // Detaches without closing the TCP object or resetting.
  void ReleaseTCP();
  void ClearLastError();

  // ---------------------------------------------------------------- events --
  nw::Event<> Successful;
  nw::Event<> SuccessfulBind;
  nw::Event<> SOCKSHostConnected;
  nw::Event<int32_t, std::string> SOCKS4Error;                  // ErrorCode, ErrorStr
  nw::Event<int32_t> DataArrival;                               // BytesTotal
  nw::Event<nw::ByteArray, int32_t, nw::Boolean> RawDataStream;  // bReadA, bAmount, IsOOB

  // ------------------------------------------------------------- additions --
  int32_t HandshakeTimeOut() const;
  void HandshakeTimeOut(int32_t value);
  nw::Boolean RemoteResolve() const;
  void RemoteResolve(nw::Boolean value);

  // ---------------------------------------------------- library interfaces --
  void DNSSingleJobDone(int32_t& jhWnd, std::string& phName, std::string& hName, std::string& hAlias,
                        std::string& hIP, nw::Boolean& rCancelled, nw::Boolean& rError,
                        int32_t& rErrorCode, std::string& rErrorDescription) override;
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, nw::Boolean&,
                  nw::Boolean&, int32_t&, std::string&) override {}

 private:
  nwSOCKS4();

  std::unique_ptr<nw::Socks4Client> impl_;
};
