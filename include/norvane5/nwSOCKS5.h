// The SOCKS5 client (RFC 1928, with the username/password exchange of RFC
// 1929). It owns no socket: the caller attaches one of its own nwTCP
// objects with UseTCP, sets the target (RemoteHost, RemotePort), the
// command (Method) and, when the proxy wants them, UserName and PassWord,
// and connects the TCP object to the proxy with its own wsConnect. The
// object then greets the proxy, authenticates when asked, sends the CONNECT
// or BIND request and reports the outcome; from then on the TCP object's
// data events are passed on as this object's DataArrival and RawDataStream,
// and the caller sends through the TCP object as if it were connected to
// the target. With Use off the object negotiates nothing and only passes
// data on.
//
// Levels of the negotiation
// -------------------------
// Connected (Use on) moves to 1 and at once, with the greeting sent, to 2.
// The method selection leads to 7 (no authentication) or through 4 to 5
// (credentials sent); a status of 0 leads to 7 (request sent). A granted
// reply leads to 9, where a CONNECT is done; a BIND moves on to 10 and
// takes the proxy's second reply there, ending at 11. Every error raised
// with close resets to 0. Level 3 is not used.
//
//    0  Idle            nothing sent on this connection (after creation and every Reset)
//    1  Connected       connected to the proxy; the greeting is about to go
//    2  GreetingSent    greeting sent; waiting for the method selection
//    4  CredentialsDue  username/password chosen; the credentials are about to go
//    5  CredentialsSent credentials sent; waiting for their status
//    6  Refused         the credentials were refused (the close follows at once)
//    7  RequestSent     request sent; waiting for its reply
//    8  RequestFailed   the reply was a failure (the close follows at once)
//    9  Granted         request granted; for CONNECT the working state, data is passed on
//   10  BindListening   BIND: the proxy listens; waiting for the second reply
//   11  BindConnected   BIND: the expected host connected; data is passed on
//
// Who runs on what
// ----------------
// The object is one more receiver of its TCP object's events:
//   Connected      Use on: level 1, the greeting. Use off: Reset.
//   Closed         Use on: 11208 at level 0 or 1, nothing later. Use off: Reset.
//   Error          10061 -> 11201, 11001 -> 11203, any other -> 11209; with close.
//   DataArrival,   while negotiating (Use on, and below 9 for CONNECT or up
//   RawDataStream  to 10 for BIND): the bytes are the proxy's replies;
//                  otherwise they are passed on with the TCP event's values.
// Every error goes through one step: a code equal to the last one raised on
// the same connection is not raised again; otherwise LastErrorCode/
// LastErrorString are set and SOCKS5Error is raised. An error with close
// closes the TCP object (wsClose) and resets the object, repeated or not, so
// after such an error LastErrorCode reads 0 again, and nothing more of that
// connection is decoded or passed on. The remembered code is forgotten at
// every Reset and when the TCP object connects anew.
//
// Replies across reads
// --------------------
// The proxy speaks over a stream, so its replies come in any split. A reply
// is decoded only once it is complete by its own length (2 bytes for the
// method selection and the credentials status; 10, 22 or 7 plus the name's
// length for a request reply, by its address type; 4 for an address type
// that has no known length). The bytes behind a reply that ends the
// negotiation (the granted CONNECT reply, the second BIND reply) are passed
// on in the same event as the proxy's data: as RawDataStream of the rest,
// or as DataArrival of their count with the bytes left in the TCP object's
// buffer for wsGetData (the object takes only a reply's bytes from the
// buffer). Bytes behind the method selection or the credentials status make
// that reply longer than 2 bytes and so fail it (11204, 11207): the proxy
// cannot answer what was not sent yet. The first BIND reply may be followed
// at once by the second. A proxy that closes with a reply half sent is
// handled as any close at that level.
//
// Re-entrancy
// -----------
// A handler of any event may call any method, release this object or the
// TCP object, or close the TCP object; what the object was doing with the
// event's bytes then stops (nothing more is decoded or passed on), and a
// released object raises nothing more.
//
// Choices made here
// -----------------
// - A UserName or PassWord longer than 255 characters does not fit its length
//   byte: error 11221 with close, when the credentials are due (level 4).
// - A RemoteHost name longer than 255 characters (11222) or a RemotePort that
//   is not a decimal number from 0 to 65535 (11223): error with close when
//   the request is due (level 7); nothing is sent.
// - The second BIND reply with a REP other than 0 is that code's failure
//   (11211 to 11219), with close, not a connected host.
// - A reply is only decoded once complete, so no step reads a field that is
//   not there; a granted or second reply with an address type without
//   fields (not 1, 3 or 4) is 11210.
// - A RemoteHost name with a zero character would reach the proxy as a
//   different name than the caller wrote: 11222 with close, nothing sent.
// - RemotePort is a whole number: decimal digits only (blanks around them
//   allowed), from 0 to 65535; a sign, a fraction or an exponent is 11223.
// - UseTCP with no object (a null pointer) does nothing.
// - The in-use mark belongs to the TCP object's identity: a TCP object that
//   has gone does not leave its mark to another.
//
// Additions
// ---------
// - HandshakeTimeOut: the seconds the hand-shake may take, counted on the
//   shared one-second tick like nwTCP's ConnectionTimeOut, from Connected
//   to the granted reply (for BIND the first one: the wait for the host to
//   connect is not the proxy's hand-shake). When it runs out: 11208 with
//   close, at whatever level the proxy fell silent. 0, the default, waits
//   for ever; a new value counts from the next Connected.
// - AddressFamily (nwAddressFamily.h): nwAFInet, the default, keeps the
//   IPv4 and name forms above, and a reply with an IPv6 address (type 4)
//   is 11210. With nwAFInet6 or nwAFUnspec a RemoteHost that is an IPv6
//   address (with or without brackets) goes out as address type 4, and
//   replies of type 4 are read: SOCKSUsedAddress and SOCKSRemoteHost are
//   then IPv6 text in the compressed form (::1), an IPv4-mapped one dotted
//   IPv4. Another value than 0, 2 and 23 is ignored.
// - AssociateUDP(udp) and ReleaseUDP(): a UDP association (RFC 1928,
//   section 7) for one of the caller's nwUDP objects, held by the attached
//   TCP object's connection. While a UDP object is associated the request
//   is UDP ASSOCIATE (command 3) instead of what Method says, with DST
//   0.0.0.0 and the UDP object's bound port (0 while it has no socket);
//   RemoteHost and RemotePort are not used. The granted reply's BND.ADDR:
//   BND.PORT is the relay (SOCKSUsedAddress, SOCKSUsedPort; an unspecified
//   0.0.0.0 means the proxy's own address) and raises Successful. From
//   then on every datagram the UDP object sends to RemoteHost:RemotePort
//   goes to the relay behind the SOCKS5 UDP header (RSV 0 0, FRAG 0, ATYP 1
//   with the IPv4 address: the UDP object looks a name up itself, as
//   always); what comes from the relay is unwrapped and delivered as if it
//   came from the real sender -- RawDataStream's hIP and hPort,
//   RemoteHost/RemoteHostIP, DataArrival and bAmount with the payload's
//   length, the counters counting payload bytes. Dropped without an event:
//   datagrams from anyone but the relay, fragments (FRAG not 0), a header
//   too short or with an address that is not IPv4. The association ends
//   when the connection closes, at every Reset (an error with close, a
//   change of Use or Method, UseTCP), at ReleaseTCP, ReleaseUDP and when
//   the object goes: the UDP object then sends and receives directly
//   again. A change of the associated UDP object while a TCP object is
//   attached closes its connection and resets, as a change of Method does.
//   A relay named by a host name (ATYP 3) is 11210 with close. The object
//   keeps the UDP object by a weak reference; AssociateUDP with a null
//   pointer does nothing.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/nwAddressFamily.h"

#include <cstdint>
#include <memory>
#include <string>

class nwTCP;
class nwUDP;

namespace nw {
class Socks5Client;
}

// Every value other than nwSOCKS5Connect is taken as BIND.
enum nwSOCKS5Method : int32_t {
  nwSOCKS5Connect = 1,
  nwSOCKS5Bind = 2,
};

class NW_EXPORT nwSOCKS5 : public std::enable_shared_from_this<nwSOCKS5> {
 public:
  static std::shared_ptr<nwSOCKS5> New();
  ~nwSOCKS5();
  nwSOCKS5(const nwSOCKS5&) = delete;
  nwSOCKS5& operator=(const nwSOCKS5&) = delete;

  // ------------------------------------------------------------ properties --
  std::string RemoteHost() const;
  // A new text sets RemoteHostIP to itself when it is a dotted address, to
  // "" otherwise; the same text again changes nothing.
  void RemoteHost(const std::string& value);
  std::string RemoteHostIP() const;
  // Decimal text, checked when the request is due.
  std::string RemotePort() const;
  void RemotePort(const std::string& value);
  std::string UserName() const;
  void UserName(const std::string& value);
  std::string PassWord() const;
  void PassWord(const std::string& value);
  nw::Boolean Use() const;
  // A change closes the attached TCP object's connection and resets.
  void Use(nw::Boolean value);
  nwSOCKS5Method Method() const;
  // A change closes the attached TCP object's connection and resets.
  void Method(nwSOCKS5Method value);
  // Read-and-clear, each on its own (the text back to "No Error").
  int32_t LastErrorCode();
  std::string LastErrorString();
  // What the proxy reported; "-1" until then and after every Reset.
  std::string SOCKSUsedAddress() const;
  std::string SOCKSUsedPort() const;
  std::string SOCKSRemoteHost() const;
  std::string SOCKSRemotePort() const;

  // --------------------------------------------------------------- methods --
  // Attaches the caller's TCP object (which the caller keeps owning); one
  // held by a proxy object already is refused with 11220.
  void UseTCP(const std::shared_ptr<nwTCP>& lSo);
  // Detaches without closing the TCP object or resetting.
  void ReleaseTCP();
  void ClearLastError();

  // ---------------------------------------------------------------- events --
  nw::Event<> Successful;
  nw::Event<> SuccessfulBind;
  nw::Event<> SOCKS5HostConnected;
  nw::Event<int32_t, std::string> SOCKS5Error;                  // ErrorCode, ErrorStr
  nw::Event<int32_t> DataArrival;                               // BytesTotal
  nw::Event<nw::ByteArray, int32_t, nw::Boolean> RawDataStream;  // bReadA, bAmount, IsOOB
  nw::Event<std::string> DebugSOCKS;                            // gStr

  // ------------------------------------------------------------- additions --
  int32_t HandshakeTimeOut() const;
  void HandshakeTimeOut(int32_t value);
  int32_t AddressFamily() const;
  void AddressFamily(int32_t value);
  // A UDP association for the caller's UDP object (see above).
  void AssociateUDP(const std::shared_ptr<nwUDP>& udp);
  void ReleaseUDP();

 private:
  nwSOCKS5();

  std::unique_ptr<nw::Socks5Client> impl_;
};
