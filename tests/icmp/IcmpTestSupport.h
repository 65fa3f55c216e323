// Shared pieces of the echo object's tests: an event recorder and the
// namespace's addresses.
#pragma once

#include "norvane5/nwICMPEcho.h"
#include "platform/fault.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace nwtest {

using Seq = std::vector<std::string>;

// How EchoLog writes the error of an echo without an answer.
inline const char* const kNoAnswer = "Error(11003,Destination host unreachable)";
// What an echo without an ICMP socket raises (FailNext's usual error).
inline const char* const kDenied = "Error(10013,Permission Denied)";

// Every event of one object as a short text, in order: "Complete",
// "Error(11003,Destination host unreachable)". A hook, when set, runs
// inside the handler after the event is written down.
class EchoLog {
 public:
  explicit EchoLog(nwICMPEcho& echo) {
    complete_ = echo.ICMPEchoComplete.Connect([this] {
      events.push_back("Complete");
      if (onComplete) onComplete();
    });
    error_ = echo.ICMPError.Connect([this](int32_t& code, std::string& text) {
      events.push_back("Error(" + std::to_string(code) + "," + text + ")");
      if (onError) onError();
    });
  }

  Seq events;
  std::function<void()> onComplete;
  std::function<void()> onError;

 private:
  nw::Subscription complete_;
  nw::Subscription error_;
};

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline int DefaultTtl() {
  std::ifstream in("/proc/sys/net/ipv4/ip_default_ttl");
  int ttl = 0;
  in >> ttl;
  return ttl;
}

inline int Lookups() { return win::fault::Calls("WSAAsyncGetHostByName"); }
inline int Opened() { return win::fault::Calls("IcmpCreateFile"); }
inline int Closed() { return win::fault::Calls("IcmpCloseHandle"); }
inline int Sent() { return win::fault::Calls("IcmpSendEcho"); }

// A fresh object, with the platform's call counts from zero.
class EchoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::fault::Reset();
    echo = nwICMPEcho::New();
    log = std::make_unique<EchoLog>(*echo);
  }
  void TearDown() override {
    log.reset();
    echo.reset();
    win::fault::Reset();
  }

  std::shared_ptr<nwICMPEcho> echo;
  std::unique_ptr<EchoLog> log;
};

}  // namespace nwtest
