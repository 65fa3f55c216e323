// The HTTP proxy client (an addition): a tunnel through an HTTP proxy with
// CONNECT (RFC 9110), with Basic credentials (RFC 7617) when the proxy asks
// for them. Like the SOCKS objects it owns no socket: the caller attaches
// one of its own nwTCP objects with UseTCP, sets the target (RemoteHost,
// RemotePort) and, when the proxy wants them, UserName and PassWord, and
// connects the TCP object to the proxy with its own wsConnect. The object
// then sends
//
//   CONNECT host:port HTTP/1.1
//   Host: host:port
//   [Proxy-Authorization: Basic base64(user:password)]
//
// reads the proxy's status line and headers and reports the outcome; from
// then on the TCP object's data events are passed on as this object's
// DataArrival and RawDataStream, every byte behind the proxy's header block
// included, and the caller sends through the TCP object as if it were
// connected to the target. With Use off the object negotiates nothing and
// only passes data on.
//
// Levels of the negotiation
// -------------------------
// Connected (Use on) sends the request and moves to 1. A 2xx answer leads
// to 4 (Successful). A 407 with credentials at hand sends the request again
// with them: on the same connection once the answer's body has been read
// (2) when the proxy keeps it, otherwise by closing the TCP object and
// connecting it again to the same proxy (3; the caller sees its TCP
// object's Closed and Connected in between). Every error raised with close
// resets to 0.
//
//   0  Idle          nothing sent on this connection (after creation and every Reset)
//   1  RequestSent   CONNECT sent; reading the status line and headers
//   2  SkippingBody  a 407's body is read and dropped; the request with credentials follows
//   3  Reconnecting  the proxy closes after its 407: connecting again to send the credentials
//   4  Tunnel        the proxy answered 2xx; data is passed on
//
// Who runs on what
// ----------------
// The object is one more receiver of its TCP object's events:
//   Connected      Use on: the request, level 1. Use off: Reset.
//   Closed         Use on: at level 1 or 2, 14004 (the answer was cut off);
//                  at 3 (its own close) and 4 nothing. Use off: Reset.
//   Error          10061 -> 14001, 11001 -> 14002, any other -> 14003; with close.
//   DataArrival,   at levels 1 and 2: the proxy's answer, taken from the front
//   RawDataStream  up to the end of its header block (or body), never further;
//                  at 4 or with Use off: passed on with the TCP event's values,
//                  or the rest behind the answer in the same event.
// The error step is that of the SOCKS objects: a code equal to the last one
// raised on the connection is not raised again; otherwise LastErrorCode/
// LastErrorString are set and ProxyError is raised; an error with close
// closes the TCP object and resets the object, so after it LastErrorCode
// reads 0 again and nothing more of that connection is decoded or passed
// on. Every error code is listed in norvane5/ErrorNumbers.h
// (kHttpProxy..., 14001 to 14017). An answer with a status (407 without
// credentials, 403, 502, ...) has the status and reason appended to the
// event's text ("HTTP proxy refused the tunnel (403 Forbidden)") and keeps
// them in ProxyStatus and ProxyReason until the next connection.
//
// Re-entrancy
// -----------
// As with the SOCKS objects: a handler of any event may call any method,
// release this object or the TCP object, or close the TCP object; what the
// object was doing with the event's bytes then stops.
//
// Choices made here
// -----------------
// - Nothing is sent that could change the request's meaning: a RemoteHost
//   that is empty or holds a blank or a control character (14013), a
//   RemotePort that is not a decimal number from 0 to 65535 (14014), or a
//   UserName or PassWord with CR, LF or a zero character, or a UserName
//   with a colon (Basic cannot carry it; 14015) are refused with close at
//   Connected, before the first byte goes out. The credentials are checked
//   whenever UserName is set, whether they would go out now or after a 407.
// - A host with a colon is an IPv6 address and goes in brackets.
// - Credentials go only when UserName is not empty (PassWord may be);
//   without Preemptive only after a 407 asks for them, and then only once
//   per connection: a 407, or the 401 tinyproxy gives, to the request with
//   them is 14008. A 407 whose Proxy-Authenticate offers only other schemes
//   (Digest, NTLM, ...) is 14017; one without any is answered with Basic.
// - The proxy's status line must read HTTP/1.x, three digits, then a blank
//   and a reason or nothing; a header line needs a name and a colon; lines
//   end in LF with or without CR. The status line and headers may take 16 KB
//   (kMaxHeaderBlock) with the empty line that ends them; beyond it 14006.
//   An answer that does not start with "HTTP/1." fails at its first wrong
//   byte, without waiting for more.
// - A 407 is taken to keep the connection when it says neither
//   "Connection: close" nor "Proxy-Connection: close", speaks HTTP/1.1 (or
//   says keep-alive) and gives its body's Content-Length; otherwise the
//   object reconnects (level 3).
// - Any other answer than 2xx and 407 ends with close: 4xx 14009, 5xx 14010,
//   1xx and 3xx 14011. Its body is not read.
// - HandshakeTimeOut counts from each Connected (a reconnect after a 407
//   counts anew) to the 2xx answer; running out is 14012 with close.
// - UseTCP of a TCP object another proxy object holds is 14016; the TCP
//   object this object holds is left as it is.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"

#include <cstdint>
#include <memory>
#include <string>

class nwTCP;

namespace nw {
class HttpProxyClient;
}

class NW_EXPORT nwHTTPProxy : public std::enable_shared_from_this<nwHTTPProxy> {
 public:
  static std::shared_ptr<nwHTTPProxy> New();
  ~nwHTTPProxy();
  nwHTTPProxy(const nwHTTPProxy&) = delete;
  nwHTTPProxy& operator=(const nwHTTPProxy&) = delete;

  // ------------------------------------------------------------ properties --
  std::string RemoteHost() const;
  // A new text sets RemoteHostIP to itself when it is a dotted address, to
  // "" otherwise; the same text again changes nothing. Names go to the
  // proxy, which resolves them.
  void RemoteHost(const std::string& value);
  std::string RemoteHostIP() const;
  // Decimal text, checked when the request is due.
  std::string RemotePort() const;
  void RemotePort(const std::string& value);
  std::string UserName() const;
  void UserName(const std::string& value);
  std::string PassWord() const;
  void PassWord(const std::string& value);
  // Send the credentials with the first request instead of after a 407.
  // False by default.
  nw::Boolean Preemptive() const;
  void Preemptive(nw::Boolean value);
  nw::Boolean Use() const;
  // A change closes the attached TCP object's connection and resets.
  void Use(nw::Boolean value);
  int32_t HandshakeTimeOut() const;
  // Seconds from Connected to the proxy's 2xx answer; 0, the default,
  // waits for ever. A new value counts from the next Connected.
  void HandshakeTimeOut(int32_t value);
  // Read-and-clear, each on its own (the text back to "No Error").
  int32_t LastErrorCode();
  std::string LastErrorString();
  // The status and reason of the proxy's last answer on this connection;
  // 0 and "" before it answers.
  int32_t ProxyStatus() const;
  std::string ProxyReason() const;

  // --------------------------------------------------------------- methods --
  // Attaches the caller's TCP object (which the caller keeps owning); one
  // held by a proxy object already is refused with 14016.
  void UseTCP(const std::shared_ptr<nwTCP>& lSo);
  // Detaches without closing the TCP object or resetting.
  void ReleaseTCP();
  void ClearLastError();

  // ---------------------------------------------------------------- events --
  nw::Event<> Successful;
  nw::Event<int32_t, std::string> ProxyError;                   // ErrorCode, ErrorStr
  nw::Event<int32_t> DataArrival;                               // BytesTotal
  nw::Event<nw::ByteArray, int32_t, nw::Boolean> RawDataStream;  // bReadA, bAmount, IsOOB

 private:
  nwHTTPProxy();

  std::unique_ptr<nw::HttpProxyClient> impl_;
};
