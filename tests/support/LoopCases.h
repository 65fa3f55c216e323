// What the loop adapters' tests set going before they run their loop: a
// loopback connection with one message, and a connection time-out. Each
// calls `then` (the loop's quit, or nothing) once it has what it records.
#pragma once

#include "norvane5/nwTCP.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nwtest {

// A listener, the object that accepts its connection and a client that
// sends "ping" once connected. `seen` gets "connected", then what arrived
// with its count ("ping 4").
struct PingOverLoopback {
  explicit PingOverLoopback(std::function<void()> then = [] {}) {
    request = listener->ConnectionRequest.Connect(
        [this](nw::Boolean& bAllow, int32_t& id, std::string&, int32_t&) {
          accepted->wsAccept(id);
          bAllow = true;
        });
    connected = client->Connected.Connect([this] {
      seen.push_back("connected");
      client->wsSendData("ping");
    });
    arrival = accepted->DataArrival.Connect([this, then = std::move(then)](int32_t& total) {
      nw::Variant data = std::string();
      accepted->wsGetData(data);
      seen.push_back(std::get<std::string>(data) + " " + std::to_string(total));
      then();
    });
    listener->wsBind();
    client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  }

  std::shared_ptr<nwTCP> listener = nwTCP::New(), accepted = nwTCP::New(), client = nwTCP::New();
  std::vector<std::string> seen;
  nw::Subscription request, connected, arrival;
};

// A connection to `blackhole` (where nothing answers) with a one-second
// time-out. `errors` gets the numbers of the Error events (10060).
struct OneSecondTimeOut {
  OneSecondTimeOut(const char* blackhole, std::function<void()> then = [] {}) {
    failed = tcp->Error.Connect([this, then = std::move(then)](int32_t& number, std::string&) {
      errors.push_back(number);
      then();
    });
    tcp->ConnectionTimeOut(1);
    tcp->wsConnect(blackhole, "80");
  }

  std::shared_ptr<nwTCP> tcp = nwTCP::New();
  std::vector<int32_t> errors;
  nw::Subscription failed;
};

}  // namespace nwtest
