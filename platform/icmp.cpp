// The ICMP helper over Linux ICMP sockets, and the checks every received
// packet passes before it is read.
//
// How an answer is told from the rest. Each request carries the handle's
// identifier and a sequence number from one process-wide counter, so no
// two requests of this process look alike until the counter wraps. A
// datagram ICMP socket gets its identifier from the kernel (which rewrites
// the field on sending and hands the socket only packets with it); a raw
// socket sees every ICMP packet of the host and uses an identifier of our
// own. Either way an answer counts only when it carries the identifier and
// sequence number of the request in flight, and an echo reply only when it
// also brings the request's data back from its destination. What waits in
// the socket before a request is sent is thrown away. So a reply to another
// program, or to an earlier request that timed out, is never taken.
//
// Errors: a datagram socket with IP_RECVERR receives the ICMP error reports
// about its own requests in its error queue, with the type, code and
// reporting host, and the quoted request behind them; the TTL and TOS of
// a packet come with IP_RECVTTL / IP_RECVTOS. A raw socket receives the
// whole reports and reads all of it from the packets themselves.
//
// ICMPv6 goes the same way on sockets of its own family, with two
// differences: neither kind of socket hands over the IPv6 header (the hop
// limit and traffic class come as control messages on both, and the
// kernel checks and fills in the checksum), and error reports quote an
// IPv6 header.

#include "platform/icmp.h"

#include "platform/errors.h"
#include "platform/icmp_endpoint.h"
#include "platform/fault_hook.h"

// Before the kernel's headers: time.h has the timespec that errqueue.h
// needs, and with netinet/in.h first the kernel's in6.h takes glibc's
// in6_addr rather than defining one of its own (two unlike definitions
// of one type in a program, which an optimised link reports).
#include <netinet/in.h>
#include <time.h>

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

namespace win {
namespace {

// What ICMP and ICMPv6 echo messages share: an 8-byte header with the
// identifier at 4 and the sequence at 6, the data behind it.
constexpr size_t kEchoHeader = 8;

uint16_t Read16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// How much of the request's data an echo message must carry: all of it (a
// reply), or the start that an error report quotes of the request.
enum class EchoData { Whole, Quoted };

// The message's identifier, sequence and data are the request's.
template <class Request>
bool SameEcho(const uint8_t* message, size_t length, const Request& request, EchoData data) {
  if (Read16(message + 4) != request.identifier || Read16(message + 6) != request.sequence) return false;
  const size_t size = length - kEchoHeader;
  if (data == EchoData::Whole && size != request.size) return false;
  const size_t compared = std::min(size, request.size);
  return compared == 0 || std::memcmp(message + kEchoHeader, request.data, compared) == 0;
}

}  // namespace

namespace icmp {
namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kSourceQuench = 4;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;

constexpr size_t kIcmpHeader = kEchoHeader;
constexpr size_t kMinIpHeader = 20;
constexpr uint8_t kProtocolIcmp = 1;

uint32_t Read32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

bool IsMulticast(uint32_t address) { return (ntohl(address) >> 28) == 0xE; }

// The length of the IPv4 header at the front of [packet, packet + length)
// when it is one that can be read (version 4, 20 to 60 bytes, all of it
// there, carrying ICMP); 0 otherwise.
size_t IcmpIpHeader(const uint8_t* packet, size_t length) {
  if (length < kMinIpHeader || (packet[0] >> 4) != 4) return 0;
  const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
  if (header < kMinIpHeader || header > length || packet[9] != kProtocolIcmp) return 0;
  return header;
}

// The Internet checksum over the message; 0 when the message's own
// checksum field is right.
uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += Read16(data + i);
  if (length % 2 != 0) {
    uint8_t last[2] = {data[length - 1], 0};
    sum += Read16(last);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

std::optional<uint32_t> ErrorStatus(uint8_t type, uint8_t code) {
  switch (type) {
    case kDestinationUnreachable:
      switch (code) {
        case 0:   // network
        case 6:   // network unknown
        case 9:   // network administratively prohibited
        case 11:  // network for this type of service
          return IP_DEST_NET_UNREACHABLE;
        case 2: return IP_DEST_PROT_UNREACHABLE;
        case 3: return IP_DEST_PORT_UNREACHABLE;
        case 4: return IP_PACKET_TOO_BIG;          // fragmentation needed, DF set
        case 5: return IP_BAD_ROUTE;               // source route failed
        default: return IP_DEST_HOST_UNREACHABLE;  // the host, or how it may be reached
      }
    case kSourceQuench: return IP_SOURCE_QUENCH;
    case kTimeExceeded: return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kParameterProblem: return IP_PARAM_PROBLEM;
    default: return std::nullopt;
  }
}

bool IsRequest(const uint8_t* message, size_t length, const EchoRequest& request) {
  if (message == nullptr || length < kIcmpHeader) return false;
  if (message[0] != kEchoRequest || message[1] != 0) return false;
  // A report may quote all of the data, some of it or none.
  return SameEcho(message, length, request, EchoData::Quoted);
}

std::optional<EchoAnswer> ReadIcmpMessage(const uint8_t* message, size_t length, uint32_t from, uint8_t ttl,
                                          uint8_t tos, const EchoRequest& request) {
  if (message == nullptr || length < kIcmpHeader) return std::nullopt;
  const uint8_t type = message[0];
  const uint8_t code = message[1];
  if (type == kEchoReply) {
    if (code != 0 || !SameEcho(message, length, request, EchoData::Whole)) return std::nullopt;
    if (from != request.destination && !IsMulticast(request.destination)) return std::nullopt;
    const uint8_t* data = message + kIcmpHeader;
    const size_t size = length - kIcmpHeader;
    return EchoAnswer{from, IP_SUCCESS, ttl, tos, data, size};
  }
  const std::optional<uint32_t> status = ErrorStatus(type, code);
  if (!status) return std::nullopt;
  // The quoted packet: the request's IP header and the start of its ICMP
  // message, both complete before anything of them is compared.
  const uint8_t* quoted = message + kIcmpHeader;
  const size_t quotedLength = length - kIcmpHeader;
  const size_t header = IcmpIpHeader(quoted, quotedLength);
  if (header == 0 || Read32(quoted + 16) != request.destination) return std::nullopt;
  if (!IsRequest(quoted + header, quotedLength - header, request)) return std::nullopt;
  return EchoAnswer{from, *status, ttl, tos, nullptr, 0};
}

std::optional<EchoAnswer> ReadIpPacket(const uint8_t* packet, size_t length, const EchoRequest& request) {
  if (packet == nullptr) return std::nullopt;
  const size_t header = IcmpIpHeader(packet, length);
  if (header == 0) return std::nullopt;
  // The total length tells where the packet ends; a packet that claims
  // more than arrived was cut short, and bytes beyond it are padding.
  const size_t total = ntohs(Read16(packet + 2));
  if (total < header + kIcmpHeader || total > length) return std::nullopt;
  const uint8_t* message = packet + header;
  const size_t messageLength = total - header;
  if (Checksum(message, messageLength) != 0) return std::nullopt;
  return ReadIcmpMessage(message, messageLength, Read32(packet + 12), packet[8], packet[1], request);
}

}  // namespace icmp

namespace icmp6 {
namespace {

constexpr uint8_t kDestinationUnreachable = 1;
constexpr uint8_t kPacketTooBig = 2;
constexpr uint8_t kTimeExceeded = 3;
constexpr uint8_t kParameterProblem = 4;
constexpr uint8_t kEchoRequest = 128;
constexpr uint8_t kEchoReply = 129;

constexpr size_t kIcmpHeader = kEchoHeader;
constexpr size_t kIpHeader = 40;
constexpr uint8_t kNextHeaderIcmp6 = 58;

bool IsMulticast(const Ipv6Address& address) { return address[0] == 0xFF; }

}  // namespace

std::optional<uint32_t> ErrorStatus(uint8_t type, uint8_t code) {
  switch (type) {
    case kDestinationUnreachable:
      switch (code) {
        case 0:  // no route
        case 2:  // beyond the scope of the source address
        case 5:  // source address failed ingress/egress policy
        case 6:  // reject route
          return IP_DEST_NET_UNREACHABLE;
        case 4: return IP_DEST_PORT_UNREACHABLE;
        default: return IP_DEST_HOST_UNREACHABLE;  // prohibited, address unreachable
      }
    case kPacketTooBig: return IP_PACKET_TOO_BIG;
    case kTimeExceeded: return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case kParameterProblem: return IP_PARAM_PROBLEM;
    default: return std::nullopt;
  }
}

bool IsRequest(const uint8_t* message, size_t length, const EchoRequest& request) {
  if (message == nullptr || length < kIcmpHeader) return false;
  if (message[0] != kEchoRequest || message[1] != 0) return false;
  return SameEcho(message, length, request, EchoData::Quoted);
}

std::optional<EchoAnswer> ReadMessage(const uint8_t* message, size_t length, const Ipv6Address& from,
                                      uint8_t hopLimit, uint8_t trafficClass, const EchoRequest& request) {
  if (message == nullptr || length < kIcmpHeader) return std::nullopt;
  const uint8_t type = message[0];
  const uint8_t code = message[1];
  if (type == kEchoReply) {
    if (code != 0 || !SameEcho(message, length, request, EchoData::Whole)) return std::nullopt;
    if (from != request.destination && !IsMulticast(request.destination)) return std::nullopt;
    const uint8_t* data = message + kIcmpHeader;
    const size_t size = length - kIcmpHeader;
    return EchoAnswer{from, IP_SUCCESS, hopLimit, trafficClass, data, size};
  }
  const std::optional<uint32_t> status = ErrorStatus(type, code);
  if (!status) return std::nullopt;
  // The quoted packet: the request's whole IPv6 header, then its message.
  const uint8_t* quoted = message + kIcmpHeader;
  const size_t quotedLength = length - kIcmpHeader;
  if (quotedLength < kIpHeader || (quoted[0] >> 4) != 6 || quoted[6] != kNextHeaderIcmp6) return std::nullopt;
  if (std::memcmp(quoted + 24, request.destination.data(), request.destination.size()) != 0) return std::nullopt;
  if (!IsRequest(quoted + kIpHeader, quotedLength - kIpHeader, request)) return std::nullopt;
  return EchoAnswer{from, *status, hopLimit, trafficClass, nullptr, 0};
}

}  // namespace icmp6

namespace detail {

using icmp::EchoAnswer;
using icmp::EchoRequest;

IcmpEndpoint::~IcmpEndpoint() { ::close(fd); }

namespace {

class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<IcmpEndpoint> endpoint) {
    std::lock_guard lock(mutex_);
    if (next_ == INT32_MAX) return INVALID_HANDLE_VALUE;  // handles are never reused
    const HANDLE handle = next_++;
    endpoints_.emplace(handle, std::move(endpoint));
    return handle;
  }
  std::shared_ptr<IcmpEndpoint> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = endpoints_.find(handle);
    return it != endpoints_.end() ? it->second : nullptr;
  }
  bool Remove(HANDLE handle) {
    std::shared_ptr<IcmpEndpoint> gone;  // closed outside the lock
    std::lock_guard lock(mutex_);
    const auto it = endpoints_.find(handle);
    if (it == endpoints_.end()) return false;
    gone = std::move(it->second);
    endpoints_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  HANDLE next_ = 1;
  std::unordered_map<HANDLE, std::shared_ptr<IcmpEndpoint>> endpoints_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// Identifiers of raw sockets and sequence numbers, from a random start.
uint16_t RandomStart() {
  std::random_device device;
  return static_cast<uint16_t>(device());
}
std::atomic<uint16_t> nextIdentifier{RandomStart()};
std::atomic<uint16_t> nextSequence{RandomStart()};

uint16_t Next(std::atomic<uint16_t>& counter) { return htons(counter.fetch_add(1)); }

void EnableOption(int fd, int level, int option) {
  const int on = 1;
  ::setsockopt(fd, level, option, &on, sizeof on);
}

// What both kinds of ICMPv6 socket are asked to tell with each message.
void EnableInet6Options(int fd) {
  EnableOption(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT);
  EnableOption(fd, IPPROTO_IPV6, IPV6_RECVTCLASS);
}

// An ICMP socket of the family and type (glibc's two protocol numbers
// are of two enumerations).
int IcmpSocket(bool inet6, int type) {
  if (inet6) return ::socket(AF_INET6, type | SOCK_CLOEXEC, IPPROTO_ICMPV6);
  return ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

std::shared_ptr<IcmpEndpoint> OpenDatagram(bool inet6) {
  const int fd = IcmpSocket(inet6, SOCK_DGRAM);
  if (fd < 0) return nullptr;
  auto endpoint = std::make_shared<IcmpEndpoint>(fd, IcmpKind::Datagram, inet6, 0);
  // Binding to port 0 makes the kernel choose the identifier now, and the
  // socket's port is that identifier as it goes on the wire (the same
  // place in both families' addresses).
  sockaddr_in6 local{};
  local.sin6_family = inet6 ? AF_INET6 : AF_INET;
  const socklen_t size = inet6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return nullptr;
  static_assert(offsetof(sockaddr_in6, sin6_port) == offsetof(sockaddr_in, sin_port));
  endpoint->identifier = local.sin6_port;
  if (inet6) {
    EnableInet6Options(fd);
    EnableOption(fd, IPPROTO_IPV6, IPV6_RECVERR);
  } else {
    EnableOption(fd, IPPROTO_IP, IP_RECVTTL);
    EnableOption(fd, IPPROTO_IP, IP_RECVTOS);
    EnableOption(fd, IPPROTO_IP, IP_RECVERR);
  }
  return endpoint;
}

// A raw socket is handed every ICMP packet of the host. Echo replies with
// another identifier (another program's pings) are left in the kernel, so
// that a flood of them cannot fill the socket's queue and crowd out the
// answer awaited; the checks after receiving stay as they are. The filter
// sees an IPv4 socket's packet with its IP header (the ICMP type at the
// header's length) and an ICMPv6 socket's message without one; the
// identifier is 4 bytes after the type.
void KeepOwnReplies(int fd, bool inet6, uint16_t identifier) {
  sock_filter ownReplies[] = {
      inet6 ? sock_filter BPF_STMT(BPF_LDX | BPF_IMM, 0) : sock_filter BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
      // not a reply: an error report, kept
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(inet6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY), 0, 2),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(identifier), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof ownReplies / sizeof ownReplies[0]), ownReplies};
  // Without it (a kernel without socket filters) the checks alone decide.
  ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

std::shared_ptr<IcmpEndpoint> OpenRaw(bool inet6) {
  const int fd = IcmpSocket(inet6, SOCK_RAW);
  if (fd < 0) return nullptr;
  auto endpoint = std::make_shared<IcmpEndpoint>(fd, IcmpKind::Raw, inet6, Next(nextIdentifier));
  // Only what can answer a request is let through.
  if (inet6) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED,
                           ICMP6_PARAM_PROB})
      ICMP6_FILTER_SETPASS(type, &filter);
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    EnableInet6Options(fd);
  } else {
    icmp_filter filter{};  // a set bit filters out
    filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                    (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  KeepOwnReplies(fd, inet6, endpoint->identifier);
  return endpoint;
}

HANDLE CreateHandle(const char* call, bool inet6) {
  int error = 0;
  if (FaultHit(call, &error)) {
    WSASetLastError(error != 0 ? error : WSAEACCES);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<IcmpEndpoint> endpoint = OpenDatagram(inet6);
  if (!endpoint) endpoint = OpenRaw(inet6);
  if (!endpoint) {
    WSASetLastError(WsaFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  return Handles().Add(std::move(endpoint));
}

uint32_t SendFailure(int error) {
  switch (error) {
    case EMSGSIZE: return IP_PACKET_TOO_BIG;
    case ENETUNREACH: return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH: return IP_DEST_HOST_UNREACHABLE;
    case ENOBUFS:
    case ENOMEM: return IP_NO_RESOURCES;
    default: return IP_GENERAL_FAILURE;
  }
}

// Throws away what waits, so that nothing from before the request can be
// taken for its answer. Bounded: under a flood the checks still reject the
// rest.
void Drain(const IcmpEndpoint& endpoint) {
  constexpr int kAtMost = 4096;
  uint8_t scrap[1];
  for (int i = 0; i < kAtMost && ::recv(endpoint.fd, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0; ++i) {
  }
  if (endpoint.kind != IcmpKind::Datagram) return;
  for (int i = 0; i < kAtMost && ::recv(endpoint.fd, scrap, sizeof scrap, MSG_DONTWAIT | MSG_ERRQUEUE) >= 0; ++i) {
  }
}

void ApplyOptions(const IcmpEndpoint& endpoint, const IP_OPTION_INFORMATION* options) {
  const int ttl = options != nullptr && options->Ttl != 0 ? options->Ttl : -1;  // -1: the default
  const int tos = options != nullptr ? options->Tos : 0;
  const int level = endpoint.inet6 ? IPPROTO_IPV6 : IPPROTO_IP;
  ::setsockopt(endpoint.fd, level, endpoint.inet6 ? IPV6_UNICAST_HOPS : IP_TTL, &ttl, sizeof ttl);
  ::setsockopt(endpoint.fd, level, endpoint.inet6 ? IPV6_TCLASS : IP_TOS, &tos, sizeof tos);
}

// The echo request; an ICMPv6 one's checksum is the kernel's to fill in.
std::vector<uint8_t> EchoPacket(const SentEcho& sent) {
  const bool inet6 = sent.endpoint->inet6;
  std::vector<uint8_t> packet(8);
  packet[0] = inet6 ? icmp6::kEchoRequest : icmp::kEchoRequest;
  std::memcpy(&packet[4], &sent.endpoint->identifier, 2);
  std::memcpy(&packet[6], &sent.sequence, 2);
  packet.insert(packet.end(), sent.data.begin(), sent.data.end());
  if (inet6) return packet;
  const uint16_t sum = icmp::Checksum(packet.data(), packet.size());
  std::memcpy(&packet[2], &sum, 2);
  return packet;
}

// A received message with what its control messages said.
struct Received {
  size_t length = 0;
  uint32_t from = 0;
  Ipv6Address from6{};
  int ttl = -1;  // -1: not told (the hop limit for ICMPv6)
  int tos = 0;
  const sock_extended_err* error = nullptr;  // inside the control buffer
  uint32_t offender = 0;
  Ipv6Address offender6{};
};

void ReadControl(cmsghdr* c, Received& got) {
  const size_t data = c->cmsg_len - CMSG_LEN(0);
  const int level = c->cmsg_level;
  const int type = c->cmsg_type;
  if ((level == IPPROTO_IP && type == IP_TTL) || (level == IPPROTO_IPV6 && type == IPV6_HOPLIMIT)) {
    if (data >= sizeof(int)) std::memcpy(&got.ttl, CMSG_DATA(c), sizeof got.ttl);
  } else if (level == IPPROTO_IP && type == IP_TOS) {
    if (data >= 1) got.tos = *CMSG_DATA(c);
  } else if (level == IPPROTO_IPV6 && type == IPV6_TCLASS) {
    if (data >= sizeof(int)) std::memcpy(&got.tos, CMSG_DATA(c), sizeof got.tos);
  } else if ((level == IPPROTO_IP && type == IP_RECVERR) || (level == IPPROTO_IPV6 && type == IPV6_RECVERR)) {
    if (data < sizeof(sock_extended_err)) return;
    got.error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    sockaddr_in6 offender{};
    std::memcpy(&offender, SO_EE_OFFENDER(got.error), std::min(sizeof offender, data - sizeof(sock_extended_err)));
    if (offender.sin6_family == AF_INET6 && data >= sizeof(sock_extended_err) + sizeof(sockaddr_in6)) {
      std::memcpy(got.offender6.data(), &offender.sin6_addr, got.offender6.size());
    } else if (offender.sin6_family == AF_INET && data >= sizeof(sock_extended_err) + sizeof(sockaddr_in)) {
      got.offender = reinterpret_cast<const sockaddr_in*>(&offender)->sin_addr.s_addr;
    }
  }
}

// One message from the socket (from its error queue with MSG_ERRQUEUE).
// Skipped: one was taken but cannot be read whole, or the socket reported
// an error instead (a report whose details wait in the error queue).
EchoRead ReceiveOne(int fd, EchoBuffers& buffers, int flags, Received& got) {
  sockaddr_storage from{};
  iovec part{buffers.packet.data(), buffers.packet.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = buffers.control.data();
  message.msg_controllen = buffers.control.size();
  const ssize_t n = ::recvmsg(fd, &message, flags | MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN ? EchoRead::Nothing : EchoRead::Skipped;
  if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return EchoRead::Skipped;
  got = Received{};
  got.length = static_cast<size_t>(n);
  if (from.ss_family == AF_INET && message.msg_namelen >= sizeof(sockaddr_in))
    got.from = reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr;
  if (from.ss_family == AF_INET6 && message.msg_namelen >= sizeof(sockaddr_in6))
    std::memcpy(got.from6.data(), &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, got.from6.size());
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_len >= CMSG_LEN(0)) ReadControl(c, got);
  }
  return EchoRead::Message;
}

uint8_t Byte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value); }

// An error report from a datagram socket's error queue: what the kernel
// says about it (type, code, reporter) and the request it quotes.
void ReadQueuedError(const SentEcho& sent, const Received& got, const EchoBuffers& buffers, EchoLook& look) {
  const sock_extended_err* e = got.error;
  if (e == nullptr) return;
  const uint8_t* quoted = buffers.packet.data();
  if (sent.endpoint->inet6) {
    const icmp6::EchoRequest request = sent.Request6();
    if (e->ee_origin != SO_EE_ORIGIN_ICMP6 || got.from6 != request.destination) return;
    const std::optional<uint32_t> status = icmp6::ErrorStatus(e->ee_type, e->ee_code);
    if (!status || !icmp6::IsRequest(quoted, got.length, request)) return;
    look.answer6 = icmp6::EchoAnswer{got.offender6, *status, Byte(got.ttl), Byte(got.tos), nullptr, 0};
    return;
  }
  const icmp::EchoRequest request = sent.Request();
  if (e->ee_origin != SO_EE_ORIGIN_ICMP || got.from != request.destination) return;
  const std::optional<uint32_t> status = icmp::ErrorStatus(e->ee_type, e->ee_code);
  if (!status || !icmp::IsRequest(quoted, got.length, request)) return;
  look.answer = icmp::EchoAnswer{got.offender, *status, Byte(got.ttl), Byte(got.tos), nullptr, 0};
}

// A message without its IP header (a datagram socket's, or any ICMPv6
// socket's). Without its TTL a reply cannot be reported as it came.
void ReadMessage(const SentEcho& sent, const Received& got, const EchoBuffers& buffers, EchoLook& look) {
  if (got.ttl < 0) return;
  const uint8_t* message = buffers.packet.data();
  if (sent.endpoint->inet6)
    look.answer6 = icmp6::ReadMessage(message, got.length, got.from6, Byte(got.ttl), Byte(got.tos), sent.Request6());
  else
    look.answer = icmp::ReadIcmpMessage(message, got.length, got.from, Byte(got.ttl), Byte(got.tos), sent.Request());
}

// A datagram socket: an error report from the error queue first, else the
// next message, which may be the echo reply.
EchoLook LookDatagram(const SentEcho& sent, EchoBuffers& buffers) {
  Received got;
  EchoLook look;
  look.read = ReceiveOne(sent.endpoint->fd, buffers, MSG_ERRQUEUE, got);
  if (look.read == EchoRead::Message) {
    ReadQueuedError(sent, got, buffers, look);
    return look;
  }
  look.read = ReceiveOne(sent.endpoint->fd, buffers, 0, got);
  if (look.read == EchoRead::Message) ReadMessage(sent, got, buffers, look);
  return look;
}

// A raw socket: whole IPv4 packets, or ICMPv6 messages.
EchoLook LookRaw(const SentEcho& sent, EchoBuffers& buffers) {
  Received got;
  EchoLook look;
  look.read = ReceiveOne(sent.endpoint->fd, buffers, 0, got);
  if (look.read != EchoRead::Message) return look;
  if (sent.endpoint->inet6)
    ReadMessage(sent, got, buffers, look);
  else
    look.answer = icmp::ReadIpPacket(buffers.packet.data(), got.length, sent.Request());
  return look;
}

template <typename Record, typename Answer, typename Address>
void WriteRecord(const Answer& answer, const Address& from, uint8_t ttl, uint8_t tos, uint32_t roundTrip,
                 uint8_t* buffer, uint32_t size) {
  Record reply{};
  reply.Address = from;
  reply.Status = answer.status;
  reply.RoundTripTime = roundTrip;
  const size_t room = size - sizeof reply;
  const size_t copied = std::min(answer.size, room);
  reply.DataSize = static_cast<uint16_t>(copied);
  reply.Data = sizeof reply;
  reply.Options.Ttl = ttl;
  reply.Options.Tos = tos;
  std::memcpy(buffer, &reply, sizeof reply);
  if (copied != 0) std::memcpy(buffer + sizeof reply, answer.data, copied);
}

}  // namespace

uint32_t CheckEcho(HANDLE handle, const EchoTarget& target, const void* requestData, uint32_t requestSize,
                   const void* replyBuffer, uint32_t replySize, std::shared_ptr<IcmpEndpoint>& endpoint) {
  endpoint = Handles().Find(handle);
  if (!endpoint || endpoint->inet6 != target.inet6 || (requestData == nullptr && requestSize != 0))
    return IP_GENERAL_FAILURE;
  const size_t record = target.inet6 ? sizeof(ICMPV6_ECHO_REPLY) : sizeof(ICMP_ECHO_REPLY);
  if (replyBuffer == nullptr || replySize < record) return IP_BUF_TOO_SMALL;
  if (requestSize > (target.inet6 ? kMaxEcho6Data : kMaxEchoData)) return IP_PACKET_TOO_BIG;
  return IP_SUCCESS;
}

uint32_t SendRequest(const std::shared_ptr<IcmpEndpoint>& endpoint, const EchoTarget& target,
                     const void* requestData, uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions,
                     SentEcho& sent) {
  Drain(*endpoint);
  ApplyOptions(*endpoint, requestOptions);
  const auto* bytes = static_cast<const uint8_t*>(requestData);
  sent.endpoint = endpoint;
  sent.target = target;
  sent.sequence = Next(nextSequence);
  sent.data.assign(bytes, bytes + requestSize);
  const std::vector<uint8_t> packet = EchoPacket(sent);
  sockaddr_in6 to{};
  socklen_t length = sizeof(sockaddr_in6);
  if (target.inet6) {
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, target.destination6.data(), target.destination6.size());
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&to);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = target.destination;
    length = sizeof(sockaddr_in);
  }
  sent.sent = EchoClock::now();
  if (::sendto(endpoint->fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), length) < 0)
    return SendFailure(errno);
  return IP_SUCCESS;
}

EchoLook LookForAnswer(const SentEcho& sent, EchoBuffers& buffers) {
  return sent.endpoint->kind == IcmpKind::Datagram ? LookDatagram(sent, buffers) : LookRaw(sent, buffers);
}

uint32_t MillisecondsSince(EchoClock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(EchoClock::now() - start).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
}

void FillReply(const EchoLook& look, uint32_t roundTrip, uint8_t* buffer, uint32_t size) {
  if (look.answer6) {
    const icmp6::EchoAnswer& a = *look.answer6;
    WriteRecord<ICMPV6_ECHO_REPLY>(a, a.from, a.hopLimit, a.trafficClass, roundTrip, buffer, size);
  } else {
    const icmp::EchoAnswer& a = *look.answer;
    WriteRecord<ICMP_ECHO_REPLY>(a, a.from, a.ttl, a.tos, roundTrip, buffer, size);
  }
}

}  // namespace detail

namespace {

uint32_t FailEcho(uint32_t status) {
  WSASetLastError(static_cast<int>(status));
  return 0;
}

uint32_t SendEchoAndWait(const char* call, HANDLE handle, const detail::EchoTarget& target, const void* requestData,
                         uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
                         uint32_t replySize, uint32_t timeoutMs) {
  int error = 0;
  if (detail::FaultHit(call, &error)) return FailEcho(error != 0 ? static_cast<uint32_t>(error) : IP_GENERAL_FAILURE);
  std::shared_ptr<detail::IcmpEndpoint> endpoint;
  const uint32_t refused =
      detail::CheckEcho(handle, target, requestData, requestSize, replyBuffer, replySize, endpoint);
  if (refused != IP_SUCCESS) return FailEcho(refused);
  std::lock_guard one(endpoint->busy);
  if (endpoint->asyncInFlight) return FailEcho(IP_GENERAL_FAILURE);

  detail::SentEcho sent;
  const uint32_t status = detail::SendRequest(endpoint, target, requestData, requestSize, requestOptions, sent);
  if (status != IP_SUCCESS) return FailEcho(status);
  detail::EchoBuffers buffers;
  for (;;) {
    const detail::EchoLook seen = detail::LookForAnswer(sent, buffers);
    const uint32_t elapsed = detail::MillisecondsSince(sent.sent);
    if (seen.Answered()) {
      detail::FillReply(seen, elapsed, static_cast<uint8_t*>(replyBuffer), replySize);
      return 1;
    }
    const int64_t left = static_cast<int64_t>(timeoutMs) - elapsed;
    if (left <= 0) break;
    if (seen.read != detail::EchoRead::Nothing) continue;
    pollfd ready{endpoint->fd, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left));
  }
  return FailEcho(IP_REQ_TIMED_OUT);
}

}  // namespace

HANDLE IcmpCreateFile() { return detail::CreateHandle("IcmpCreateFile", false); }
HANDLE Icmp6CreateFile() { return detail::CreateHandle("Icmp6CreateFile", true); }

bool IcmpCloseHandle(HANDLE handle) {
  if (detail::FaultHit("IcmpCloseHandle", nullptr)) return false;
  detail::EndAsyncEcho(handle);
  return detail::Handles().Remove(handle);
}

uint32_t IcmpSendEcho(HANDLE handle, uint32_t destination, const void* requestData, uint32_t requestSize,
                      const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, uint32_t replySize,
                      uint32_t timeoutMs) {
  return SendEchoAndWait("IcmpSendEcho", handle, detail::EchoTarget::Inet(destination), requestData, requestSize,
                         requestOptions, replyBuffer, replySize, timeoutMs);
}

uint32_t Icmp6SendEcho(HANDLE handle, const Ipv6Address& destination, const void* requestData, uint32_t requestSize,
                       const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, uint32_t replySize,
                       uint32_t timeoutMs) {
  return SendEchoAndWait("Icmp6SendEcho", handle, detail::EchoTarget::Inet6(destination), requestData, requestSize,
                         requestOptions, replyBuffer, replySize, timeoutMs);
}

}  // namespace win
