// A route tracer that has no members yet: it can be created and released,
// and does nothing.
#pragma once

#include "norvane5/Export.h"

#include <memory>

class NW_EXPORT nwICMPTracert {
 public:
  static std::shared_ptr<nwICMPTracert> New();
  nwICMPTracert(const nwICMPTracert&) = delete;
  nwICMPTracert& operator=(const nwICMPTracert&) = delete;

 private:
  nwICMPTracert() = default;
};
