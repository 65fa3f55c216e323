// Shared pieces of the UDP tests: an event recorder that writes every event
// of an nwUDP as a short text ("StateChange(2,1)") and follows its state,
// and plain POSIX datagram peers on loopback.
#pragma once

#include "norvane5/nwSocketUDPOptions.h"
#include "norvane5/nwUDP.h"
#include "platform/fault.h"
#include "platform/win.h"
#include "support/EventRecord.h"
#include "support/Fd.h"
#include "support/Pump.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nwtest {

using namespace std::chrono_literals;

inline std::string Text(const nw::ByteArray& bytes, int32_t count) {
  return std::string(bytes.begin(), bytes.begin() + count);
}

// A datagram as RawDataStream handed it out.
struct RawDatagram {
  nw::ByteArray bytes;
  int32_t amount;
  std::string ip;
  int32_t port;
};

// Records every event of one object, in order, and the state StateChange
// leaves (the object has no State property).
class EventLog : public EventRecord {
 public:
  explicit EventLog(nwUDP& udp) {
    subs_.push_back(udp.StateChange.Connect([this](nwUDPState& newState, nwUDPState& oldState) {
      state = newState;
      Add("StateChange(" + std::to_string(newState) + "," + std::to_string(oldState) + ")");
    }));
    subs_.push_back(udp.NewSocketHandle.Connect([this](int32_t& oldHandle, int32_t& newHandle) {
      handles.emplace_back(oldHandle, newHandle);
      Add("NewSocketHandle");
    }));
    subs_.push_back(udp.Error.Connect([this](int32_t& number, std::string& text) {
      errorTexts.push_back(text);
      Add("Error(" + std::to_string(number) + ")");
    }));
    subs_.push_back(udp.RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, std::string& ip,
                                                      int32_t& port) {
      raw.push_back({bytes, amount, ip, port});
      Add("RawDataStream(" + std::to_string(amount) + ")");
    }));
    subs_.push_back(udp.DataArrival.Connect(
        [this](int32_t& total) { Add("DataArrival(" + std::to_string(total) + ")"); }));
    subs_.push_back(udp.DataUnRead.Connect([this](nw::ByteArray& bytes, int32_t& amount) {
      unread = bytes;
      Add("DataUnRead(" + std::to_string(amount) + ")");
    }));
  }

  nwUDPState state = sckUDPClosed;
  std::vector<std::string> errorTexts;
  std::vector<std::pair<int32_t, int32_t>> handles;
  std::vector<RawDatagram> raw;
  nw::ByteArray unread;

 private:
  std::vector<nw::Subscription> subs_;
};

// ----------------------------------------------------------- POSIX peers --

// ip:port as a socket address of ip's family (IPv6 when it has a colon).
struct PeerAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

inline PeerAddress Address(const char* ip, uint16_t port) {
  PeerAddress out;
  if (std::string(ip).find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip, &a->sin6_addr);
    out.length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a->sin_addr);
    out.length = sizeof *a;
  }
  return out;
}

// A plain non-blocking datagram socket bound to ip:port (port 0: any), of
// ip's family.
class Peer {
 public:
  explicit Peer(const char* ip = "127.0.0.1", uint16_t port = 0) {
    const PeerAddress a = Address(ip, port);
    fd_ = Fd(::socket(a.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::bind(fd_.get(), a.get(), a.length) != 0) fd_.Close();
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The port is at the same place in both families' addresses.
  uint16_t Port() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  }
  std::string PortText() const { return std::to_string(Port()); }

  bool SendTo(const std::string& data, uint16_t port, const char* ip = "127.0.0.1") const {
    const PeerAddress a = Address(ip, port);
    return ::sendto(fd_.get(), data.data(), data.size(), 0, a.get(), a.length) ==
           static_cast<ssize_t>(data.size());
  }
  bool SendTo(const std::string& data, const std::string& port, const char* ip = "127.0.0.1") const {
    return SendTo(data, static_cast<uint16_t>(std::stoi(port)), ip);
  }

  // Pumps the library's loop until a datagram comes; false after the limit.
  bool Receive(std::string& data, std::string* fromIp = nullptr, uint16_t* fromPort = nullptr,
               std::chrono::milliseconds limit = 10s) const {
    char buffer[65536];
    sockaddr_storage from{};
    ssize_t n = -1;
    PumpUntil(
        [&] {
          socklen_t len = sizeof from;
          n = ::recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
          return n >= 0;
        },
        limit);
    if (n < 0) return false;
    data.assign(buffer, static_cast<std::size_t>(n));
    char ip[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, ip, sizeof ip);
    else
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, ip, sizeof ip);
    if (fromIp != nullptr) *fromIp = ip;
    if (fromPort != nullptr) *fromPort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
    return true;
  }

 private:
  Fd fd_;
};

// A port no socket is bound to.
inline uint16_t ClosedPort() {
  Peer gone;
  return gone.Port();
}

// --------------------------------------------------------------- fixtures --

// A fresh nwUDP with its event log; the platform's fault control is reset
// around each test.
class UdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::fault::Reset();
    udp = nwUDP::New();
    log = std::make_unique<EventLog>(*udp);
  }
  void TearDown() override { win::fault::Reset(); }

  // Binds on a port the platform chooses and forgets the events of it.
  void Bind() {
    udp->wsBind();
    ASSERT_EQ(log->state, sckUDPListening);
    log->Clear();
  }
  uint16_t BoundPort() const { return static_cast<uint16_t>(std::stoi(udp->LocalPort())); }

  std::shared_ptr<nwUDP> udp;
  std::unique_ptr<EventLog> log;
};

}  // namespace nwtest
