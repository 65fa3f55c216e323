// The private implementation of nwICMPEcho: the result fields, the
// resolver and the echo itself. The public object forwards to it and
// raises its events through `owner`.
#pragma once

#include "icmp/EchoReply.h"
#include "norvane5/Boolean.h"
#include "norvane5/nwICMPEcho.h"

#include <cstdint>
#include <memory>
#include <string>

class nwDNS;

namespace nw {

class AsyncEcho;

class IcmpEcho {
 public:
  static constexpr int32_t kDefaultTimeOut = 500;

  explicit IcmpEcho(nwICMPEcho& owner);
  IcmpEcho(const IcmpEcho&) = delete;
  IcmpEcho& operator=(const IcmpEcho&) = delete;

  // From the owner's destructor: the handle closes, the resolver goes.
  void Destroy();

  void RemoteHost(const std::string& value);
  void Ping();
  void PingAsync();
  void CancelPing();
  void TimeOut(int32_t value);
  void AddressFamily(int32_t value);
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
  int32_t timeOut = kDefaultTimeOut;
  int32_t addressFamily = nwAFInet;

 private:
  // Refuses (ICMPError kIcmpEchoInFlight) while PingAsync's echo runs.
  bool RefusedInFlight();
  // Ping's and PingAsync's common start: echo the known address or look
  // the name up first.
  void Start(bool async);
  void RaiseICMPError(int32_t code, const std::string& text);
  // The echo to the known address: open, send and wait, report, close.
  void Echo();
  // The same without waiting: the report comes from the message loop.
  void EchoAsync();
  // Sets the result fields from the echo's reply and raises the events;
  // false when a handler of ICMPError started or cancelled a ping, which
  // ends the report there.
  bool Report(const EchoReply& reply);
  void CloseIcmpHandle();
  // The TTL as the request's byte; a TTL outside 0 to 255 throws.
  uint8_t RequestTtl() const;
  // RemoteHostIP for RemoteHost: the host itself when it is an address of
  // a kind the family takes (a dotted one always), else "" (a look-up).
  std::string LiteralAddress() const;

  nwICMPEcho& owner;
  std::shared_ptr<nwDNS> resolver;
  int32_t icmpHandle = -1;  // open only while an echo runs
  bool icmpHandle6 = false;  // of the ICMPv6 family
  alignas(4) EchoReply::Buffer echoReply{};
  // PingAsync's echo, made at its first use.
  std::shared_ptr<AsyncEcho> inFlight;
  // PingAsync waits for its look-up: the look-up's report echoes without
  // waiting.
  bool asyncLookup = false;
  // Counts Ping and CancelPing calls: an echo whose ICMPError handler made
  // one of its own stops there.
  uint64_t callSeq = 0;
};

}  // namespace nw
