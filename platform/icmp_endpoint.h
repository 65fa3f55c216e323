// What the blocking and the asynchronous echo of the ICMP helper share: a
// handle's socket, sending one request on it, and looking at the socket
// for the request's answer without waiting. Only platform files include
// this.
#pragma once

#include "platform/icmp.h"
#include "platform/win.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace win::detail {

enum class IcmpKind { Datagram, Raw };

// One handle's socket, of one family. An echo holds the endpoint, so
// closing the handle meanwhile closes the socket only when that echo is
// over.
struct IcmpEndpoint {
  int fd;
  IcmpKind kind;
  bool inet6;
  uint16_t identifier;  // as on the wire
  std::mutex busy;      // held by a blocking echo while it runs
  bool asyncInFlight = false;  // under `busy`: an asynchronous echo runs
  IcmpEndpoint(int descriptor, IcmpKind k, bool v6, uint16_t id)
      : fd(descriptor), kind(k), inet6(v6), identifier(id) {}
  ~IcmpEndpoint();
  IcmpEndpoint(const IcmpEndpoint&) = delete;
  IcmpEndpoint& operator=(const IcmpEndpoint&) = delete;
};

using EchoClock = std::chrono::steady_clock;

// Where an echo goes: an IPv4 or an IPv6 address.
struct EchoTarget {
  bool inet6 = false;
  uint32_t destination = 0;  // IPv4, network byte order
  Ipv6Address destination6{};

  static EchoTarget Inet(uint32_t address) { return {false, address, {}}; }
  static EchoTarget Inet6(const Ipv6Address& address) { return {true, 0, address}; }
};

// A request that went out, with its own copy of the data, for matching
// what comes back.
struct SentEcho {
  std::shared_ptr<IcmpEndpoint> endpoint;
  EchoTarget target;
  uint16_t sequence = 0;  // as on the wire
  std::vector<uint8_t> data;
  EchoClock::time_point sent;

  icmp::EchoRequest Request() const {
    return {target.destination, endpoint->identifier, sequence, data.data(), data.size()};
  }
  icmp6::EchoRequest Request6() const {
    return {target.destination6, endpoint->identifier, sequence, data.data(), data.size()};
  }
};

// The handle's endpoint after the arguments both echoes take are checked
// (the handle's family among them): IP_SUCCESS, or the status the call
// fails with.
uint32_t CheckEcho(HANDLE handle, const EchoTarget& target, const void* requestData, uint32_t requestSize,
                   const void* replyBuffer, uint32_t replySize, std::shared_ptr<IcmpEndpoint>& endpoint);

// Throws away what waits on the socket, applies the options and sends the
// request: IP_SUCCESS, or the status of the reason the system refused it.
uint32_t SendRequest(const std::shared_ptr<IcmpEndpoint>& endpoint, const EchoTarget& target,
                     const void* requestData, uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions,
                     SentEcho& sent);

enum class EchoRead { Message, Nothing, Skipped };

// What one look at the socket found: whether anything was taken from it
// (Nothing: the socket is empty), and the answer when it was one (of the
// endpoint's family).
struct EchoLook {
  EchoRead read = EchoRead::Nothing;
  std::optional<icmp::EchoAnswer> answer;
  std::optional<icmp6::EchoAnswer> answer6;

  bool Answered() const { return answer.has_value() || answer6.has_value(); }
};

// Room for the largest IP packet and for every control message asked for.
struct EchoBuffers {
  std::vector<uint8_t> packet = std::vector<uint8_t>(65536);
  std::vector<uint8_t> control = std::vector<uint8_t>(512);
};

// Takes one message (an error report first on a datagram socket); never waits.
EchoLook LookForAnswer(const SentEcho& sent, EchoBuffers& buffers);

uint32_t MillisecondsSince(EchoClock::time_point start);

// The family's record at the start of the buffer, the answer's data behind
// it (cut to what the buffer holds). The look must have an answer.
void FillReply(const EchoLook& look, uint32_t roundTrip, uint8_t* buffer, uint32_t size);

// Ends the echo of this handle that runs on the calling thread (from
// IcmpCloseHandle): nothing of it is posted after.
void EndAsyncEcho(HANDLE handle);

}  // namespace win::detail
