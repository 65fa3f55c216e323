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

inline sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A plain non-blocking datagram socket bound to ip:port (port 0: any).
class Peer {
 public:
  explicit Peer(const char* ip = "127.0.0.1", uint16_t port = 0)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    const sockaddr_in a = Address(ip, port);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fd_.Close();
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  std::string PortText() const { return std::to_string(Port()); }

  bool SendTo(const std::string& data, uint16_t port, const char* ip = "127.0.0.1") const {
    const sockaddr_in a = Address(ip, port);
    return ::sendto(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }
  bool SendTo(const std::string& data, const std::string& port, const char* ip = "127.0.0.1") const {
    return SendTo(data, static_cast<uint16_t>(std::stoi(port)), ip);
  }

  // Pumps the library's loop until a datagram comes; false after the limit.
  bool Receive(std::string& data, std::string* fromIp = nullptr, uint16_t* fromPort = nullptr,
               std::chrono::milliseconds limit = 10s) const {
    char buffer[65536];
    sockaddr_in from{};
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
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    if (fromIp != nullptr) *fromIp = ip;
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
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
