// The private implementation of nwICMPEcho: the result fields, the
// resolver and the echo itself. The public object forwards to it and
// raises its events through `owner`.
#pragma once

#include "norvane5/Boolean.h"
#include "norvane5/nwICMPEcho.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class nwDNS;

namespace nw {

class IcmpEcho {
 public:
  explicit IcmpEcho(nwICMPEcho& owner);
  IcmpEcho(const IcmpEcho&) = delete;
  IcmpEcho& operator=(const IcmpEcho&) = delete;

  // From the owner's destructor: the handle closes, the resolver goes.
  void Destroy();

  void RemoteHost(const std::string& value);
  void Ping();
  void CancelPing();
  // The outcome of the object's own look-up.
  void DNSSingleJobDone(const std::string& hIP, Boolean rCancelled, Boolean rError);

  std::string remoteHost;
  std::string remoteHostIP;
  std::string data = "Ping";
  Boolean successful = false;
  int32_t statusCode = 0;
  std::string statusDescription = "No Error";
  int16_t ttl = 255;
  std::string dataReply;
  int32_t timeMS = 0;

 private:
  void RaiseICMPError(int32_t code, const std::string& text);
  // The echo to the known address: open, send and wait, report, close.
  void Echo();
  void CloseIcmpHandle();
  // The reply record and the reply data behind it.
  static constexpr size_t EchoReplySize = 358;
  static constexpr size_t ReplyDataOffset = 28;

  nwICMPEcho& owner;
  std::shared_ptr<nwDNS> resolver;
  int32_t icmpHandle = -1;  // open only while an echo runs
  alignas(4) std::array<uint8_t, EchoReplySize> echoReply{};
  // Counts Ping and CancelPing calls: an echo whose ICMPError handler made
  // one of its own stops there.
  uint64_t callSeq = 0;
};

}  // namespace nw
