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

#include "platform/icmp.h"

#include "platform/errors.h"
#include "platform/icmp_endpoint.h"
#include "platform/fault_hook.h"

#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/in.h>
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
namespace icmp {
namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kSourceQuench = 4;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;

constexpr size_t kIcmpHeader = 8;
constexpr size_t kMinIpHeader = 20;
constexpr uint8_t kProtocolIcmp = 1;

uint16_t Read16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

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
  if (Read16(message + 4) != request.identifier || Read16(message + 6) != request.sequence) return false;
  // A report may quote all of the data, some of it or none.
  const size_t quoted = std::min(length - kIcmpHeader, request.size);
  return quoted == 0 || std::memcmp(message + kIcmpHeader, request.data, quoted) == 0;
}

std::optional<EchoAnswer> ReadIcmpMessage(const uint8_t* message, size_t length, uint32_t from, uint8_t ttl,
                                          uint8_t tos, const EchoRequest& request) {
  if (message == nullptr || length < kIcmpHeader) return std::nullopt;
  const uint8_t type = message[0];
  const uint8_t code = message[1];
  if (type == kEchoReply) {
    if (code != 0 || Read16(message + 4) != request.identifier || Read16(message + 6) != request.sequence)
      return std::nullopt;
    if (from != request.destination && !IsMulticast(request.destination)) return std::nullopt;
    const uint8_t* data = message + kIcmpHeader;
    const size_t size = length - kIcmpHeader;
    if (size != request.size || (size != 0 && std::memcmp(data, request.data, size) != 0)) return std::nullopt;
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

void EnableOption(int fd, int option) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, option, &on, sizeof on);
}

std::shared_ptr<IcmpEndpoint> OpenDatagram() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return nullptr;
  auto endpoint = std::make_shared<IcmpEndpoint>(fd, IcmpKind::Datagram, 0);
  // Binding to port 0 makes the kernel choose the identifier now, and the
  // socket's port is that identifier as it goes on the wire.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return nullptr;
  endpoint->identifier = local.sin_port;
  EnableOption(fd, IP_RECVTTL);
  EnableOption(fd, IP_RECVTOS);
  EnableOption(fd, IP_RECVERR);
  return endpoint;
}

// A raw socket is handed every ICMP packet of the host. Echo replies with
// another identifier (another program's pings) are left in the kernel, so
// that a flood of them cannot fill the socket's queue and crowd out the
// answer awaited; the checks after receiving stay as they are. The filter
// sees the IP packet: the ICMP type at the header's length, the
// identifier 4 bytes on.
void KeepOwnReplies(int fd, uint16_t identifier) {
  sock_filter ownReplies[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 2),  // not a reply: an error report, kept
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(identifier), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof ownReplies / sizeof ownReplies[0]), ownReplies};
  // Without it (a kernel without socket filters) the checks alone decide.
  ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

std::shared_ptr<IcmpEndpoint> OpenRaw() {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return nullptr;
  auto endpoint = std::make_shared<IcmpEndpoint>(fd, IcmpKind::Raw, Next(nextIdentifier));
  // Only what can answer a request is let through (a set bit filters out).
  icmp_filter filter{};
  filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                  (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
  ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  KeepOwnReplies(fd, endpoint->identifier);
  return endpoint;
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
  ::setsockopt(endpoint.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  ::setsockopt(endpoint.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

std::vector<uint8_t> EchoPacket(const EchoRequest& request) {
  std::vector<uint8_t> packet(8);
  packet[0] = icmp::kEchoRequest;
  std::memcpy(&packet[4], &request.identifier, 2);
  std::memcpy(&packet[6], &request.sequence, 2);
  packet.insert(packet.end(), request.data, request.data + request.size);
  const uint16_t sum = icmp::Checksum(packet.data(), packet.size());
  std::memcpy(&packet[2], &sum, 2);
  return packet;
}

// A received message with what its control messages said.
struct Received {
  size_t length = 0;
  uint32_t from = 0;
  int ttl = -1;  // -1: not told
  int tos = 0;
  const sock_extended_err* error = nullptr;  // inside the control buffer
  uint32_t offender = 0;
};

// One message from the socket (from its error queue with MSG_ERRQUEUE).
// Skipped: one was taken but cannot be read whole, or the socket reported
// an error instead (a report whose details wait in the error queue).
EchoRead ReceiveOne(int fd, EchoBuffers& buffers, int flags, Received& got) {
  sockaddr_in from{};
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
  if (message.msg_namelen >= sizeof from) got.from = from.sin_addr.s_addr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_len < CMSG_LEN(0)) continue;
    const size_t data = c->cmsg_len - CMSG_LEN(0);
    if (c->cmsg_type == IP_TTL && data >= sizeof(int)) {
      std::memcpy(&got.ttl, CMSG_DATA(c), sizeof got.ttl);
    } else if (c->cmsg_type == IP_TOS && data >= 1) {
      got.tos = *CMSG_DATA(c);
    } else if (c->cmsg_type == IP_RECVERR && data >= sizeof(sock_extended_err)) {
      got.error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
      if (data >= sizeof(sock_extended_err) + sizeof(sockaddr_in)) {
        sockaddr_in offender;
        std::memcpy(&offender, SO_EE_OFFENDER(got.error), sizeof offender);
        if (offender.sin_family == AF_INET) got.offender = offender.sin_addr.s_addr;
      }
    }
  }
  return EchoRead::Message;
}

// A datagram socket: an error report from the error queue first, else the
// next message, which may be the echo reply.
EchoLook LookDatagram(const IcmpEndpoint& endpoint, const EchoRequest& request, EchoBuffers& buffers) {
  Received got;
  EchoLook look;
  look.read = ReceiveOne(endpoint.fd, buffers, MSG_ERRQUEUE, got);
  if (look.read == EchoRead::Message) {
    const sock_extended_err* e = got.error;
    if (e == nullptr || e->ee_origin != SO_EE_ORIGIN_ICMP || got.from != request.destination) return look;
    const std::optional<uint32_t> status = icmp::ErrorStatus(e->ee_type, e->ee_code);
    if (!status || !icmp::IsRequest(buffers.packet.data(), got.length, request)) return look;
    const auto ttl = static_cast<uint8_t>(got.ttl < 0 ? 0 : got.ttl);
    look.answer = EchoAnswer{got.offender, *status, ttl, static_cast<uint8_t>(got.tos), nullptr, 0};
    return look;
  }
  look.read = ReceiveOne(endpoint.fd, buffers, 0, got);
  // Without its TTL a reply cannot be reported as it came.
  if (look.read == EchoRead::Message && got.ttl >= 0)
    look.answer = icmp::ReadIcmpMessage(buffers.packet.data(), got.length, got.from, static_cast<uint8_t>(got.ttl),
                                        static_cast<uint8_t>(got.tos), request);
  return look;
}

// A raw socket: whole IP packets.
EchoLook LookRaw(const IcmpEndpoint& endpoint, const EchoRequest& request, EchoBuffers& buffers) {
  Received got;
  EchoLook look;
  look.read = ReceiveOne(endpoint.fd, buffers, 0, got);
  if (look.read == EchoRead::Message) look.answer = icmp::ReadIpPacket(buffers.packet.data(), got.length, request);
  return look;
}

}  // namespace

uint32_t CheckEcho(HANDLE handle, const void* requestData, uint32_t requestSize, const void* replyBuffer,
                   uint32_t replySize, std::shared_ptr<IcmpEndpoint>& endpoint) {
  endpoint = Handles().Find(handle);
  if (!endpoint || (requestData == nullptr && requestSize != 0)) return IP_GENERAL_FAILURE;
  if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY)) return IP_BUF_TOO_SMALL;
  if (requestSize > kMaxEchoData) return IP_PACKET_TOO_BIG;
  return IP_SUCCESS;
}

uint32_t SendRequest(const std::shared_ptr<IcmpEndpoint>& endpoint, uint32_t destination, const void* requestData,
                     uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions, SentEcho& sent) {
  Drain(*endpoint);
  ApplyOptions(*endpoint, requestOptions);
  const auto* bytes = static_cast<const uint8_t*>(requestData);
  sent.endpoint = endpoint;
  sent.destination = destination;
  sent.sequence = Next(nextSequence);
  sent.data.assign(bytes, bytes + requestSize);
  const std::vector<uint8_t> packet = EchoPacket(sent.Request());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  sent.sent = EchoClock::now();
  if (::sendto(endpoint->fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return SendFailure(errno);
  return IP_SUCCESS;
}

EchoLook LookForAnswer(const SentEcho& sent, EchoBuffers& buffers) {
  const EchoRequest request = sent.Request();
  return sent.endpoint->kind == IcmpKind::Datagram ? LookDatagram(*sent.endpoint, request, buffers)
                                                   : LookRaw(*sent.endpoint, request, buffers);
}

uint32_t MillisecondsSince(EchoClock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(EchoClock::now() - start).count();
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
}

void FillReply(const EchoAnswer& answer, uint32_t roundTrip, uint8_t* buffer, uint32_t size) {
  ICMP_ECHO_REPLY reply{};
  reply.Address = answer.from;
  reply.Status = answer.status;
  reply.RoundTripTime = roundTrip;
  const size_t room = size - sizeof reply;
  const size_t copied = std::min(answer.size, room);
  reply.DataSize = static_cast<uint16_t>(copied);
  reply.Data = sizeof reply;
  reply.Options.Ttl = answer.ttl;
  reply.Options.Tos = answer.tos;
  std::memcpy(buffer, &reply, sizeof reply);
  if (copied != 0) std::memcpy(buffer + sizeof reply, answer.data, copied);
}

}  // namespace detail

namespace {

uint32_t FailEcho(uint32_t status) {
  WSASetLastError(static_cast<int>(status));
  return 0;
}

}  // namespace

HANDLE IcmpCreateFile() {
  int error = 0;
  if (detail::FaultHit("IcmpCreateFile", &error)) {
    WSASetLastError(error != 0 ? error : WSAEACCES);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<detail::IcmpEndpoint> endpoint = detail::OpenDatagram();
  if (!endpoint) endpoint = detail::OpenRaw();
  if (!endpoint) {
    WSASetLastError(detail::WsaFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  return detail::Handles().Add(std::move(endpoint));
}

bool IcmpCloseHandle(HANDLE handle) {
  if (detail::FaultHit("IcmpCloseHandle", nullptr)) return false;
  detail::EndAsyncEcho(handle);
  return detail::Handles().Remove(handle);
}

uint32_t IcmpSendEcho(HANDLE handle, uint32_t destination, const void* requestData, uint32_t requestSize,
                      const IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, uint32_t replySize,
                      uint32_t timeoutMs) {
  int error = 0;
  if (detail::FaultHit("IcmpSendEcho", &error))
    return FailEcho(error != 0 ? static_cast<uint32_t>(error) : IP_GENERAL_FAILURE);
  std::shared_ptr<detail::IcmpEndpoint> endpoint;
  const uint32_t refused = detail::CheckEcho(handle, requestData, requestSize, replyBuffer, replySize, endpoint);
  if (refused != IP_SUCCESS) return FailEcho(refused);
  std::lock_guard one(endpoint->busy);
  if (endpoint->asyncInFlight) return FailEcho(IP_GENERAL_FAILURE);

  detail::SentEcho sent;
  const uint32_t status = detail::SendRequest(endpoint, destination, requestData, requestSize, requestOptions, sent);
  if (status != IP_SUCCESS) return FailEcho(status);
  detail::EchoBuffers buffers;
  for (;;) {
    const detail::EchoLook seen = detail::LookForAnswer(sent, buffers);
    const uint32_t elapsed = detail::MillisecondsSince(sent.sent);
    if (seen.answer) {
      detail::FillReply(*seen.answer, elapsed, static_cast<uint8_t*>(replyBuffer), replySize);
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

}  // namespace win
