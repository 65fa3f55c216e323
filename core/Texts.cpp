/*
 * Maps error and status numbers to fixed English texts through three separate switches, one for
 * each family of numbers. The functions share no state and call nothing of each other, so they can
 * be used in any order. The families overlap: 11001 is a host that was not found in
 * WinsockErrorText but a buffer that is too small in IcmpStatusText, so a caller must choose the
 * function by where the number came from. A number without a case falls to the default text, so
 * the result is never empty.
 */
#include "core/Texts.h"

namespace nw {

// Zero has its own case, so success does not read as an unknown error. The cases have gaps: 10080,
// between 10071 and 10091, takes the default, and so does an nwTLS number such as 13001.
std::string WinsockErrorText(int32_t code) {
  switch (code) {
    case 0: return "No Error";
    case 10004: return "Interrupted system call";
    case 10009: return "Bad file number";
    case 10013: return "Permission Denied";
    case 10014: return "Bad Address";
    case 10022: return "Invalid Argument";
    case 10024: return "Too many open files";
    // On a non-blocking socket this is the ordinary answer of a call that cannot finish at once;
    // the connection itself has not failed.
    case 10035: return "Operation would block";
    case 10036: return "Operation now in progress";
    case 10037: return "Operation already in progress";
    case 10038: return "Socket operation on nonsocket";
    case 10039: return "Destination address required";
    case 10040: return "Message too long";
    case 10041: return "Protocol wrong type for socket";
    case 10042: return "Protocol not available";
    case 10043: return "Protocol not supported";
    case 10044: return "Socket type not supported";
    case 10045: return "Operation not supported on socket";
    case 10046: return "Protocol family not supported";
    case 10047: return "Address family not supported by protocol family";
    case 10048: return "Address already in use";
    case 10049: return "Can not assign requested address";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection";
    case 10053: return "Software caused connection abort";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10059: return "Too many references: can't splice";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10062: return "Too many levels of symbolic links";
    case 10063: return "File name too long";
    case 10064: return "Host is down";
    case 10065: return "No route to host";
    case 10066: return "Directory not empty";
    case 10067: return "Too many processes";
    case 10068: return "Too many users";
    case 10069: return "Disk quota exceeded";
    case 10070: return "Stale NFS file handle";
    case 10071: return "Too many levels of remote in path";
    case 10091: return "Network subsystem is unusable";
    case 10092: return "Winsock cannot support this application";
    case 10093: return "Winsock not started";
    case 10101: return "Disconnect";
    // From here to 11004 the numbers come from name lookups, not from calls on a socket, and the
    // same four values have other texts in IcmpStatusText.
    case 11001: return "Host not found";
    // Unlike 11001, this one is temporary in Winsock: the same lookup may succeed later.
    case 11002: return "[Nonauthoritative] Host not found";
    case 11003: return "Nonrecoverable error";
    case 11004: return "Valid name, no data record of requested type";
    default: return "Unknown Error";
  }
}

// The status values of an echo reply (0, 11001 and up) plus the two the
// echo object reports of its own: -1 for an address it could not use and
// 500 for its own time-out.
std::string IcmpStatusText(int32_t code) {
  switch (code) {
    case -1: return "Bad IP";
    case 0: return "Success";
    // Kept apart from 11010, the time-out that arrives as a reply status: the two texts differ, so
    // the wording shows which of them ended the echo.
    case 500: return "Timeout";
    case 11001: return "Buffer too small";
    case 11002: return "Destination net unreachable";
    case 11003: return "Destination host unreachable";
    case 11004: return "Destination protocol unreachable";
    case 11005: return "Destination port unreachable";
    case 11006: return "No resources";
    case 11007: return "Bad option";
    case 11008: return "Hardware Error";
    case 11009: return "Packet too big";
    case 11010: return "Request timed out";
    case 11011: return "Bad request";
    case 11012: return "Bad route";
    case 11013: return "TTL expired transit";
    case 11014: return "TTL expired reassembly";
    case 11015: return "Parameter problem";
    case 11016: return "Source quench";
    case 11017: return "Option too big";
    case 11018: return "Bad destination";
    case 11019: return "Address deleted";
    case 11020: return "Spec mtu change";
    case 11021: return "Mtu change";
    case 11022: return "Unloaded";
    case 11023: return "Address added";
    case 11050: return "General failure";
    case 11255: return "Pending";
    default: return "Error unknown";
  }
}

// Zero has no case here, so unlike in the other two functions it gives the default text. So do the
// numbers between the two groups, 13009 to 13019.
std::string TlsErrorText(int32_t code) {
  switch (code) {
    case 13001: return "TLS hand-shake failed";
    case 13002: return "Passed nwTCP socket class is being used already by an nwTLS class";
    case 13003: return "TLS hand-shake timed out";
    case 13004: return "The peer's certificate was not accepted";
    case 13005: return "A TLS record could not be read";
    case 13006: return "TLS could not be set up";
    case 13007: return "The connection closed during the TLS hand-shake";
    case 13008: return "StartTLS needs a connected nwTCP";
    // From here to 13025 the texts name a particular fault of the certificate, where 13004 only
    // says that it was not accepted.
    case 13020: return "The certificate has expired";
    case 13021: return "The certificate is not yet valid";
    case 13022: return "The certificate is self-signed";
    case 13023: return "The certificate's issuer is not trusted";
    case 13024: return "The certificate is for another name";
    case 13025: return "The certificate is not valid";
    default: return "Unknown Error";
  }
}

}  // namespace nw
