// Our stand-in for the ICMP helper: one echo request per call, sent
// and waited for inside the call (IcmpSendEcho) or answered later through
// the message loop (IcmpSendEchoAsync), over a Linux ICMP socket.
//
// A handle is an unprivileged ICMP datagram socket (SOCK_DGRAM with
// IPPROTO_ICMP, which net.ipv4.ping_group_range must allow for one of the
// caller's groups) or, where that is refused and the process may open raw
// sockets, a raw ICMP socket. Handles are non-zero and never reused; they
// may be used from any thread, one echo at a time each.
//
// The reply record keeps the helper's 32-bit layout (28 bytes), also on a
// 64-bit system: where the helper has pointers into the reply buffer, this
// record has 32-bit offsets from the start of that buffer.
#pragma once

#include "platform/win.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace win {

// Status of an echo: the Status field of a reply record, and the last error
// (WSAGetLastError) after a call that returned no reply.
constexpr uint32_t IP_SUCCESS = 0;
constexpr uint32_t IP_BUF_TOO_SMALL = 11001;
constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
constexpr uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
constexpr uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
constexpr uint32_t IP_NO_RESOURCES = 11006;
constexpr uint32_t IP_PACKET_TOO_BIG = 11009;
constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
constexpr uint32_t IP_BAD_ROUTE = 11012;
constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
constexpr uint32_t IP_TTL_EXPIRED_REASSEM = 11014;
constexpr uint32_t IP_PARAM_PROBLEM = 11015;
constexpr uint32_t IP_SOURCE_QUENCH = 11016;
constexpr uint32_t IP_GENERAL_FAILURE = 11050;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// IP options of a request or a reply. A request's Ttl 0 means the system's
// default time-to-live (Linux cannot send 0); Flags, OptionsSize and
// OptionsData of a request are not used.
struct IP_OPTION_INFORMATION {
  uint8_t Ttl;
  uint8_t Tos;
  uint8_t Flags;
  uint8_t OptionsSize;
  uint32_t OptionsData;  // offset in the reply buffer; 0: none
};

struct ICMP_ECHO_REPLY {
  uint32_t Address;        // the replying (or reporting) host, network byte order
  uint32_t Status;         // IP_SUCCESS or an IP_* status
  uint32_t RoundTripTime;  // milliseconds
  uint16_t DataSize;       // bytes of reply data in the buffer
  uint16_t Reserved;
  uint32_t Data;                  // offset in the reply buffer; the data follows the record
  IP_OPTION_INFORMATION Options;  // Ttl and Tos of the reply; no options
};
static_assert(sizeof(IP_OPTION_INFORMATION) == 8 && sizeof(ICMP_ECHO_REPLY) == 28);

// The largest echo payload: 65535 less the IP and ICMP headers.
constexpr uint32_t kMaxEchoData = 65507;

// INVALID_HANDLE_VALUE when the process may use neither kind of ICMP
// socket (last error WSAEACCES) or has no descriptor left.
HANDLE IcmpCreateFile();
bool IcmpCloseHandle(HANDLE handle);

// Sends one echo request with requestSize bytes of requestData to
// destination (network byte order) and waits up to timeoutMs for its
// answer: the echo reply, or an ICMP error report about this very request
// (destination unreachable, time exceeded, parameter problem, source
// quench). Returns 1 with the record at the start of replyBuffer and the
// reply data behind it (cut to what the buffer holds), or 0 with the last
// error set: IP_REQ_TIMED_OUT when nothing came, IP_BUF_TOO_SMALL for a
// buffer smaller than the record, IP_PACKET_TOO_BIG beyond kMaxEchoData,
// IP_GENERAL_FAILURE for a bad handle or argument; a send the system
// refuses gives the status of its reason (an unreachable network or host,
// no buffer space) or IP_GENERAL_FAILURE.
uint32_t IcmpSendEcho(HANDLE handle, uint32_t destination, const void* requestData, uint32_t requestSize,
                      const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, uint32_t replySize,
                      uint32_t timeoutMs);

// The same echo without waiting: sends the request now and returns a job
// number (never 0, never reused); the outcome comes later as the message
// `msg` posted to `hwnd` with wParam the job and lParam `replies | status
// << 16`: 1 with the record and data in replyBuffer, filled just before
// the post, or 0 with the status IcmpSendEcho would have left as its last
// error (IP_REQ_TIMED_OUT after timeoutMs, a refused send, a bad handle or
// argument). Even a request that cannot be sent ends that way, from the
// message loop. The echo runs on the calling thread's reactor, watching
// the socket and a timer; nothing waits. replyBuffer must stay valid until
// the message is posted or the handle is closed. Closing the handle on the
// same thread ends the echo: nothing is written or posted for it after
// (a message posted before stays queued; the job tells it apart).
// Returns 0 (nothing sent, nothing posted) when hwnd is not a window of the
// calling thread (last error WSAEINVAL) or when the handle's echo still runs
// (WSAEINPROGRESS): one echo at a time per handle, whichever kind.
//
int32_t IcmpSendEchoAsync(HANDLE handle, HWND hwnd, int32_t msg, uint32_t destination, const void* requestData,
                          uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
                          uint32_t replySize, uint32_t timeoutMs);

// ------------------------------------------------------------------ IPv6 --
// The same echo over ICMPv6, on handles of their own (Icmp6CreateFile: an
// IPPROTO_ICMPV6 datagram socket, which the same ping_group_range governs,
// or a raw one). A handle serves one family: an IPv4 handle given to an
// Icmp6 call, or the other way round, fails with IP_GENERAL_FAILURE. The
// record is ICMPV6_ECHO_REPLY (40 bytes, the data behind it); its Ttl is
// the reply's hop limit and its Tos its traffic class. ICMPv6 error reports
// take the IPv4 statuses (icmp6::ErrorStatus).
using Ipv6Address = std::array<uint8_t, 16>;  // network byte order

struct ICMPV6_ECHO_REPLY {
  Ipv6Address Address;     // the replying (or reporting) host
  uint32_t Status;
  uint32_t RoundTripTime;  // milliseconds
  uint16_t DataSize;
  uint16_t Reserved;
  uint32_t Data;  // offset in the reply buffer; the data follows the record
  IP_OPTION_INFORMATION Options;
};
static_assert(sizeof(ICMPV6_ECHO_REPLY) == 40);

// The largest ICMPv6 echo payload: 65535 (IPv6 payload) less the ICMPv6 header.
constexpr uint32_t kMaxEcho6Data = 65527;

HANDLE Icmp6CreateFile();
uint32_t Icmp6SendEcho(HANDLE handle, const Ipv6Address& destination, const void* requestData, uint32_t requestSize,
                       const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, uint32_t replySize,
                       uint32_t timeoutMs);
int32_t Icmp6SendEchoAsync(HANDLE handle, HWND hwnd, int32_t msg, const Ipv6Address& destination,
                           const void* requestData, uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions,
                           void* replyBuffer, uint32_t replySize, uint32_t timeoutMs);

// --------------------------------------------------------- reply parsing --
// Every received packet goes through these before anything of it is used.
// A packet that is short, inconsistent or not about the request gives
// nothing, and nothing is read outside [packet, packet + length).
namespace icmp {

// The request a packet must answer. Identifier and sequence as on the wire.
struct EchoRequest {
  uint32_t destination;  // network byte order
  uint16_t identifier;
  uint16_t sequence;
  const uint8_t* data;
  size_t size;
};

// What a packet about the request says.
struct EchoAnswer {
  uint32_t from;    // network byte order
  uint32_t status;  // IP_SUCCESS for the echo reply, else the error's status
  uint8_t ttl;
  uint8_t tos;
  const uint8_t* data;  // an echo reply's data, inside the packet; null for errors
  size_t size;
};

// A whole IPv4 packet as a raw ICMP socket receives it: a header of 20 to
// 60 bytes, the ICMP checksum checked, then ReadIcmpMessage.
std::optional<EchoAnswer> ReadIpPacket(const uint8_t* packet, size_t length, const EchoRequest& request);

// An ICMP message without its IP header (the kernel checked the checksum),
// as a datagram ICMP socket receives it, from the host `from` with the IP
// header's ttl and tos: the echo reply to the request (same identifier,
// sequence and data, from the destination unless that is a multicast
// group), or an error report whose quoted packet is the request.
std::optional<EchoAnswer> ReadIcmpMessage(const uint8_t* message, size_t length, uint32_t from, uint8_t ttl,
                                          uint8_t tos, const EchoRequest& request);

// Whether an ICMP message, as quoted in an error report (no IP header; at
// least the 8-byte header), is the echo request.
bool IsRequest(const uint8_t* message, size_t length, const EchoRequest& request);

// The status of an ICMP error of this type and code; nothing for a type
// that says nothing about the fate of a request (echo messages, redirects).
std::optional<uint32_t> ErrorStatus(uint8_t type, uint8_t code);

}  // namespace icmp

// ICMPv6 messages, as both kinds of ICMPv6 socket receive them: without
// the IPv6 header (the kernel checked the checksum), the sender, hop limit
// and traffic class told beside them.
namespace icmp6 {

struct EchoRequest {
  Ipv6Address destination;
  uint16_t identifier;  // as on the wire
  uint16_t sequence;
  const uint8_t* data;
  size_t size;
};

struct EchoAnswer {
  Ipv6Address from;
  uint32_t status;
  uint8_t hopLimit;
  uint8_t trafficClass;
  const uint8_t* data;  // an echo reply's data, inside the message; null for errors
  size_t size;
};

// The echo reply to the request (same identifier, sequence and data, from
// the destination unless that is a multicast group), or an error report
// quoting the request: its IPv6 header (no extension headers) with the
// request's destination, then the start of the echo request.
std::optional<EchoAnswer> ReadMessage(const uint8_t* message, size_t length, const Ipv6Address& from,
                                      uint8_t hopLimit, uint8_t trafficClass, const EchoRequest& request);

// Whether an ICMPv6 message as quoted (at least its 8-byte header) is the
// echo request.
bool IsRequest(const uint8_t* message, size_t length, const EchoRequest& request);

// The IPv4 status an ICMPv6 error stands for:
//   destination unreachable: no route (0), beyond the source's scope (2),
//     source address failed policy (5), reject route (6)
//     -> IP_DEST_NET_UNREACHABLE; port unreachable (4)
//     -> IP_DEST_PORT_UNREACHABLE; administratively prohibited (1),
//     address unreachable (3) and any other code
//     -> IP_DEST_HOST_UNREACHABLE (as ICMPv4's "communication
//     administratively prohibited" is)
//   packet too big -> IP_PACKET_TOO_BIG
//   time exceeded: hop limit (0) -> IP_TTL_EXPIRED_TRANSIT, reassembly (1)
//     -> IP_TTL_EXPIRED_REASSEM
//   parameter problem -> IP_PARAM_PROBLEM
// Nothing for the other types (echo, neighbour discovery, ...).
std::optional<uint32_t> ErrorStatus(uint8_t type, uint8_t code);

}  // namespace icmp6
}  // namespace win
