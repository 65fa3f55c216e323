// What every object's event log in the tests shares: the events as short
// texts ("StateChange(2,1)"), in the order they were raised.
#pragma once

#include "support/Pump.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace nwtest {

using Seq = std::vector<std::string>;

class EventRecord {
 public:
  void Add(std::string event) { events.push_back(std::move(event)); }
  bool Has(const std::string& event) const { return Count(event) > 0; }
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
  // Waits for the event; false after the limit.
  bool Await(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return PumpUntil([&] { return Has(event); }, limit);
  }
  void Clear() { events.clear(); }

  Seq events;
};

}  // namespace nwtest
