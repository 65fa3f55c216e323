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
#include "udp/UdpPeer.h"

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
