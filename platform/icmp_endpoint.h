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

// One handle's socket. An echo holds the endpoint, so closing the handle
// meanwhile closes the socket only when that echo is over.
struct IcmpEndpoint {
  int fd;
  IcmpKind kind;
  uint16_t identifier;  // as on the wire
  std::mutex busy;      // held by a blocking echo while it runs
  bool asyncInFlight = false;  // under `busy`: an asynchronous echo runs
  IcmpEndpoint(int descriptor, IcmpKind k, uint16_t id) : fd(descriptor), kind(k), identifier(id) {}
  ~IcmpEndpoint();
  IcmpEndpoint(const IcmpEndpoint&) = delete;
  IcmpEndpoint& operator=(const IcmpEndpoint&) = delete;
};

using EchoClock = std::chrono::steady_clock;

// A request that went out, with its own copy of the data, for matching
// what comes back.
struct SentEcho {
  std::shared_ptr<IcmpEndpoint> endpoint;
  uint32_t destination = 0;  // network byte order
  uint16_t sequence = 0;     // as on the wire
  std::vector<uint8_t> data;
  EchoClock::time_point sent;

  icmp::EchoRequest Request() const {
    return {destination, endpoint->identifier, sequence, data.data(), data.size()};
  }
};

// The handle's endpoint after the arguments both echoes take are checked:
// IP_SUCCESS, or the status the call fails with.
uint32_t CheckEcho(HANDLE handle, const void* requestData, uint32_t requestSize, const void* replyBuffer,
                   uint32_t replySize, std::shared_ptr<IcmpEndpoint>& endpoint);

// Throws away what waits on the socket, applies the options and sends the
// request: IP_SUCCESS, or the status of the reason the system refused it.
uint32_t SendRequest(const std::shared_ptr<IcmpEndpoint>& endpoint, uint32_t destination, const void* requestData,
                     uint32_t requestSize, const IP_OPTION_INFORMATION* requestOptions, SentEcho& sent);

enum class EchoRead { Message, Nothing, Skipped };

// What one look at the socket found: whether anything was taken from it
// (Nothing: the socket is empty), and the answer when it was one.
struct EchoLook {
  EchoRead read = EchoRead::Nothing;
  std::optional<icmp::EchoAnswer> answer;
};

// Room for the largest IP packet and for every control message asked for.
struct EchoBuffers {
  std::vector<uint8_t> packet = std::vector<uint8_t>(65536);
  std::vector<uint8_t> control = std::vector<uint8_t>(512);
};

// Takes one message (an error report first on a datagram socket); never waits.
EchoLook LookForAnswer(const SentEcho& sent, EchoBuffers& buffers);

uint32_t MillisecondsSince(EchoClock::time_point start);

// The record at the start of the buffer, the answer's data behind it (cut
// to what the buffer holds).
void FillReply(const icmp::EchoAnswer& answer, uint32_t roundTrip, uint8_t* buffer, uint32_t size);

// Ends the echo of this handle that runs on the calling thread (from
// IcmpCloseHandle): nothing of it is posted after.
void EndAsyncEcho(HANDLE handle);

}  // namespace win::detail
