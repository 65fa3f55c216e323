// Names for the numbers that the objects' Error events and LastErrorCode
// report. The socket and name-lookup numbers are Winsock's; each line says
// which Linux errno (or resolver code) the platform turns into it. Where the
// library reports a number of its own, the line says when.
//
// The text of any of them is what the raising object passes with it (the
// Error event's second parameter).
#pragma once

#include <cstdint>

namespace nw::errors {

inline constexpr int32_t kNone = 0;
// The ident server's own: the port was in use at IDStart.
inline constexpr int32_t kIdentPortInUse = 9951;
// The ident server's own: out-of-band data came on the query connection.
inline constexpr int32_t kIdentOutOfBand = 9952;
inline constexpr int32_t kInterrupted = 10004;   // EINTR
inline constexpr int32_t kAccessDenied = 10013;  // EACCES, EPERM (a port below 1024 without root)
// EFAULT; also the library's own "no usable address or port": wsConnect
// without a host or with a port text that names no port 0 to 65535.
inline constexpr int32_t kBadAddress = 10014;
inline constexpr int32_t kInvalidArgument = 10022;             // EINVAL
inline constexpr int32_t kTooManyOpenFiles = 10024;            // EMFILE, ENFILE
inline constexpr int32_t kWouldBlock = 10035;                  // EAGAIN, EINPROGRESS; never reported
inline constexpr int32_t kAlreadyInProgress = 10037;           // EALREADY
inline constexpr int32_t kNotASocket = 10038;                  // EBADF, ENOTSOCK
inline constexpr int32_t kDestinationRequired = 10039;         // EDESTADDRREQ
inline constexpr int32_t kMessageTooLong = 10040;              // EMSGSIZE; a datagram larger than the buffer
inline constexpr int32_t kWrongProtocolType = 10041;           // EPROTOTYPE
inline constexpr int32_t kOptionNotAvailable = 10042;          // ENOPROTOOPT
inline constexpr int32_t kProtocolNotSupported = 10043;        // EPROTONOSUPPORT
inline constexpr int32_t kSocketTypeNotSupported = 10044;      // ESOCKTNOSUPPORT
inline constexpr int32_t kOperationNotSupported = 10045;       // EOPNOTSUPP
inline constexpr int32_t kProtocolFamilyNotSupported = 10046;  // EPFNOSUPPORT
inline constexpr int32_t kAddressFamilyNotSupported = 10047;   // EAFNOSUPPORT
inline constexpr int32_t kAddressInUse = 10048;                // EADDRINUSE: wsBind on a port taken
inline constexpr int32_t kAddressNotAvailable = 10049;         // EADDRNOTAVAIL
inline constexpr int32_t kNetworkDown = 10050;                 // ENETDOWN, and any errno not listed here
inline constexpr int32_t kNetworkUnreachable = 10051;          // ENETUNREACH
inline constexpr int32_t kNetworkReset = 10052;                // ENETRESET
inline constexpr int32_t kConnectionAborted = 10053;           // ECONNABORTED
inline constexpr int32_t kConnectionReset = 10054;             // ECONNRESET: the peer reset the connection
inline constexpr int32_t kNoBufferSpace = 10055;               // ENOBUFS, ENOMEM; a host record too large
inline constexpr int32_t kAlreadyConnected = 10056;            // EISCONN
inline constexpr int32_t kNotConnected = 10057;                // ENOTCONN (and EPIPE before any connection)
inline constexpr int32_t kShutDown = 10058;                    // EPIPE, ESHUTDOWN: sending after a shutdown
inline constexpr int32_t kTooManyReferences = 10059;           // ETOOMANYREFS
// ETIMEDOUT; also the TCP object's own ConnectionTimeOut running out.
inline constexpr int32_t kTimedOut = 10060;
inline constexpr int32_t kConnectionRefused = 10061;     // ECONNREFUSED: nothing listens there
inline constexpr int32_t kTooManySymbolicLinks = 10062;  // ELOOP
inline constexpr int32_t kNameTooLong = 10063;           // ENAMETOOLONG
inline constexpr int32_t kHostDown = 10064;              // EHOSTDOWN
inline constexpr int32_t kHostUnreachable = 10065;       // EHOSTUNREACH
inline constexpr int32_t kVersionNotSupported = 10092;   // the session asked for a version below 1.1
inline constexpr int32_t kNotStarted = 10093;            // the socket session did not start
inline constexpr int32_t kHostNotFound = 11001;          // HOST_NOT_FOUND: no such name
inline constexpr int32_t kTryAgain = 11002;              // TRY_AGAIN: the name server did not answer
inline constexpr int32_t kNoRecovery = 11003;            // NO_RECOVERY, and any other resolver code
inline constexpr int32_t kNoData = 11004;                // NO_DATA: the name has no address of the family asked for
// The library's own: the socket could not be registered for its
// notifications (TCP and UDP objects).
inline constexpr int32_t kRegistrationFailed = 11005;
// The library's own: nwICMPEcho's echo got no answer within its time, or
// the system refused the request ("Destination host unreachable"; the
// object reports a name without an address as kHostNotFound).
inline constexpr int32_t kIcmpNoAnswer = 11003;
// The library's own, 15001-15099 for the ICMP objects' additions.
// nwICMPEcho: PingAsync or Ping while an echo of PingAsync is in flight
// (its look-up included); nothing is sent ("An echo is already in flight").
inline constexpr int32_t kIcmpEchoInFlight = 15001;

// nwHTTPProxy's own (an addition), raised through its ProxyError event;
// the texts say the same. Where the proxy answered with a status, the
// event's text ends with that status and its reason in parentheses.
inline constexpr int32_t kHttpProxyRefused = 14001;          // the TCP object's 10061
inline constexpr int32_t kHttpProxyNotFound = 14002;         // the TCP object's 11001
inline constexpr int32_t kHttpProxySocketError = 14003;      // any other error of the TCP object
inline constexpr int32_t kHttpProxyClosed = 14004;           // closed before its answer was complete
inline constexpr int32_t kHttpProxyMalformed = 14005;        // not an HTTP/1.x status line and headers
inline constexpr int32_t kHttpProxyHeadersTooLong = 14006;   // no end of the headers within 16 KB
inline constexpr int32_t kHttpProxyNeedsCredentials = 14007; // 407, and no UserName set
inline constexpr int32_t kHttpProxyDeniedCredentials = 14008; // 407 or 401 to the request with credentials
inline constexpr int32_t kHttpProxyForbidden = 14009;        // any other 4xx (403 ...)
inline constexpr int32_t kHttpProxyTargetFailed = 14010;     // 5xx (502, 503, 504 ...)
inline constexpr int32_t kHttpProxyUnexpectedStatus = 14011; // 1xx or 3xx: no tunnel
inline constexpr int32_t kHttpProxySilent = 14012;           // HandshakeTimeOut ran out
inline constexpr int32_t kHttpProxyBadHost = 14013;          // RemoteHost empty, or with a blank or control character
inline constexpr int32_t kHttpProxyBadPort = 14014;          // RemotePort not a number 0 to 65535
inline constexpr int32_t kHttpProxyBadCredentials = 14015;   // CR, LF or zero in them, or a colon in UserName
inline constexpr int32_t kHttpProxyInUse = 14016;            // UseTCP of a TCP object another proxy object holds
inline constexpr int32_t kHttpProxyNoBasic = 14017;          // 407 offering only schemes other than Basic
// nwTLS's own (an addition), raised with TLSError; the text is the fixed
// one of the number, with OpenSSL's reason after a colon where it has one.
inline constexpr int32_t kTlsHandshakeFailed = 13001;     // the peer or OpenSSL ended the hand-shake
inline constexpr int32_t kTlsInUse = 13002;               // UseTCP of a TCP object another nwTLS holds
inline constexpr int32_t kTlsTimedOut = 13003;            // HandshakeTimeOut ran out
inline constexpr int32_t kTlsCertificateRejected = 13004; // a CertificateError left bAccept False
inline constexpr int32_t kTlsBadRecord = 13005;           // a record after the hand-shake could not be read
inline constexpr int32_t kTlsSetupFailed = 13006;         // CAFile, certificate, key, ALPN or MinVersion unusable
inline constexpr int32_t kTlsPeerClosed = 13007;          // the connection closed during the hand-shake
inline constexpr int32_t kTlsNotConnected = 13008;        // StartTLS without a connected TCP object
// nwTLS's CertificateError numbers: one per kind of verification failure,
// the text OpenSSL's reason.
inline constexpr int32_t kTlsCertExpired = 13020;
inline constexpr int32_t kTlsCertNotYetValid = 13021;
inline constexpr int32_t kTlsCertSelfSigned = 13022;
inline constexpr int32_t kTlsCertUnknownIssuer = 13023;
inline constexpr int32_t kTlsCertNameMismatch = 13024;
inline constexpr int32_t kTlsCertInvalid = 13025;  // any other reason (revoked, wrong purpose, bad signature, ...)

}  // namespace nw::errors
