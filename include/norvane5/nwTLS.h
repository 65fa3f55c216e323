// TLS on a caller's nwTCP (an addition). The object owns no socket: the
// caller attaches one of its own TCP objects with UseTCP, as for the SOCKS
// clients, and keeps sending and receiving through this object instead of
// the TCP object. The hand-shake starts when the TCP object connects, or,
// when a SOCKS object holds the same TCP object with Use on, when that
// object reports Successful (the proxy's hand-shake comes first); StartTLS
// starts it on a TCP object that is connected already (an accepted one, or
// after a plaintext STARTTLS exchange). Afterwards the peer's records come
// out decrypted as this object's DataArrival or RawDataStream, in the
// receive style of the TCP object's event that brought them, and
// wsSendData turns plaintext into records sent through the TCP object.
// With Use off everything passes through unchanged. Everything runs on the
// owner's thread; the records go through the TCP object, never a socket of
// OpenSSL's.
//
// States
// ------
// UseTCP and every closing error lead to Idle. Connected (or the proxy's
// Successful, or StartTLS) moves to Handshaking, the completed hand-shake
// to Secured (Secured raised), a close_notify sent or received to Closing,
// the TCP object's Closed or Error back to Idle.
//
//   Idle         nothing under way; the TCP object's data passes through
//   Waiting      connected to a proxy; waiting for its Successful
//   Handshaking  the hand-shake runs (HandshakeTimeOut counting)
//   Secured      data moves as records
//   Closing      close_notify sent or received; the TCP close follows
//
// Who runs on what
// ----------------
// The object is one more receiver of its TCP object's events:
//   Connected      Use on: the hand-shake starts (Waiting behind a proxy).
//   Closed         Handshaking: TLSError(13007); then Idle.
//   Error          Idle (the TCP object has reported its error).
//   DataArrival,   Handshaking, Secured: the bytes are the peer's records
//   RawDataStream  (from the proxy's events of the same names when one is
//                  in front); Idle: passed on unchanged.
//   SendReady      the records the TCP object could not take go out; once
//                  all are out, SendReady follows when wsSendData was cut
//                  short, and a pending Shutdown completes.
// Every error goes through one step, as in the SOCKS clients: a code equal
// to the last one raised on the same connection is not raised again;
// otherwise LastErrorCode/LastErrorString are set and TLSError is raised.
// An error with close closes the TCP object and resets.
//
// Verification
// ------------
// With VerifyPeer on (the default) a client checks the server's chain
// against the system's trust store and CAFile, and its name against
// ServerName (an address as an IP address, a name as a DNS name). Each
// failure raises CertificateError(ErrorCode 13020-13025, OpenSSL's reason,
// bAccept False); a handler that sets bAccept True lets the hand-shake go on
// past that failure. A failure left unaccepted ends in TLSError(13004) with
// close, and nothing of the peer's data is delivered.
//
// Choices made here
// -----------------
// - ServerName empty: the SOCKS object's RemoteHost when one is in front,
//   otherwise the TCP object's RemoteHost. An address is verified as one
//   and sent as no SNI (SNI carries names only).
// - A server (Role 1) asks for a client certificate only when CAFile names
//   the CAs it trusts; with VerifyPeer on it then insists on one.
// - wsSendData before Secured sends nothing and raises nothing, as the TCP
//   object does while unconnected. It turns at most four records' worth
//   of plaintext (64 KiB) into records at a time and sends them: SendComplete
//   when all of Data went out, SendProgress(BytesSent, bytesRemaining) when
//   the TCP object could not take more -- the caller sends the remaining
//   plaintext again after SendReady, as with the TCP object. The records cut
//   short are finished by this object before anything new is taken; a
//   wsSendData meanwhile is SendProgress(0, n).
// - Shutdown sends close_notify once, after the records still waiting;
//   nothing the peer sends afterwards is delivered. The TCP object is then
//   closed by this object when the peer's close_notify comes (ClosedClean
//   first) or HandshakeTimeOut seconds have passed, or by the peer's own
//   close, whichever is first: a socket closed at once would reset the
//   connection over the peer's records not yet read, and the peer could
//   lose the close_notify. Before Secured it closes the TCP object only.
// - A peer's close_notify is answered and raises ClosedClean; the peer's
//   close of the connection follows as the TCP object's Closed. A close
//   without it is the TCP object's Closed alone (a possible truncation).
// - DataArrival is raised only for records that brought plaintext (a read
//   of half a record raises nothing); BytesTotal is the plaintext that
//   arrival added to this object's buffer. RawDataStream's array has the TCP
//   object's shape: the bytes and one spare zero.
// - Private keys are read from PrivateKeyFile by OpenSSL and kept in its
//   context only; nothing secret is ever put in a property, text or event.
// - Through a SOCKS proxy, only CONNECT is followed (not BIND).
// - A second nwTLS on a TCP object one holds is refused (13002).
// - STARTTLS: attach the object to the TCP object once it is connected (or
//   let the plaintext part run with it attached afterwards) and call
//   StartTLS when the protocol says so; until then every byte passes
//   through as with Use off. UseTCP on a connected TCP object starts
//   nothing by itself.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

class nwTCP;

namespace nw {
class TlsClient;
}

enum nwTLSRole : int32_t {
  nwTLSClient = 0,
  nwTLSServer = 1,
};

enum nwTLSState : int32_t {
  nwTLSIdle = 0,
  nwTLSWaiting = 1,
  nwTLSHandshaking = 2,
  nwTLSSecured = 3,
  nwTLSClosing = 4,
};

class NW_EXPORT nwTLS : public std::enable_shared_from_this<nwTLS> {
 public:
  static std::shared_ptr<nwTLS> New();
  ~nwTLS();
  nwTLS(const nwTLS&) = delete;
  nwTLS& operator=(const nwTLS&) = delete;

  // ------------------------------------------------------------ properties --
  // Read at the start of each hand-shake.
  std::string ServerName() const;
  void ServerName(const std::string& value);
  nw::Boolean VerifyPeer() const;
  void VerifyPeer(nw::Boolean value);
  std::string CAFile() const;
  void CAFile(const std::string& value);
  std::string CertificateFile() const;
  void CertificateFile(const std::string& value);
  std::string PrivateKeyFile() const;
  void PrivateKeyFile(const std::string& value);
  nwTLSRole Role() const;
  void Role(nwTLSRole value);
  // Comma-separated protocol names offered (client) or accepted in the
  // client's order of preference (server); empty: none.
  std::string ALPN() const;
  void ALPN(const std::string& value);
  // "1.2" (the default) or "1.3"; any other text fails the hand-shake's
  // set-up (13006).
  std::string MinVersion() const;
  void MinVersion(const std::string& value);
  // Seconds on the shared one-second tick from the hand-shake's start to
  // Secured; 30 by default, 0 waits for ever.
  int32_t HandshakeTimeOut() const;
  void HandshakeTimeOut(int32_t value);
  nw::Boolean Use() const;
  // A change closes the attached TCP object's connection and resets.
  void Use(nw::Boolean value);
  nwTLSState State() const;
  // Read-and-clear, each on its own (the text back to "No Error").
  int32_t LastErrorCode();
  std::string LastErrorString();
  // What the hand-shake settled; "" until Secured and after every Reset.
  std::string Protocol() const;       // "TLSv1.3"
  std::string Cipher() const;
  std::string PeerSubject() const;    // RFC 2253
  std::string PeerIssuer() const;
  std::string PeerFingerprint() const;  // SHA-256 of the DER, lower-case hex
  std::string ALPNSelected() const;

  // --------------------------------------------------------------- methods --
  // Attaches the caller's TCP object (which the caller keeps owning).
  void UseTCP(const std::shared_ptr<nwTCP>& lSo);
  // Detaches without closing the TCP object.
  void ReleaseTCP();
  // Starts the hand-shake on the connected TCP object now.
  void StartTLS();
  // Text or bytes, as the TCP object's; empty data throws nw::RuntimeError(9).
  void wsSendData(const nw::Variant& Data);
  // The decrypted bytes buffered by DataArrival, as the TCP object's; when
  // none are and the bytes pass through (Use off, or no hand-shake begun),
  // the TCP object's own.
  void wsGetData(nw::Variant& Data);
  void wsGetData(nw::Variant& Data, int32_t& MaxLen);
  void Shutdown();
  void ClearLastError();

  // ---------------------------------------------------------------- events --
  nw::Event<> Secured;
  nw::Event<int32_t, std::string, nw::Boolean> CertificateError;  // ErrorCode, ErrorText, bAccept
  nw::Event<int32_t, std::string> TLSError;                       // ErrorCode, ErrorText
  nw::Event<int32_t> DataArrival;                                 // BytesTotal
  nw::Event<nw::ByteArray, int32_t, nw::Boolean> RawDataStream;    // bReadA, bAmount, IsOOB
  nw::Event<> ClosedClean;
  nw::Event<> SendComplete;
  nw::Event<int32_t, int32_t> SendProgress;  // BytesSent, bytesRemaining
  nw::Event<> SendReady;

 private:
  nwTLS();

  std::unique_ptr<nw::TlsClient> impl_;
};
