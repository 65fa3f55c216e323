// What the Winsock start-up recorded about the implementation in use, and
// the local machine's name and address. Every property is read anew.
//
// Additions
// ---------
// - IPv6Available: whether an IPv6 socket can be made here (the kernel
//   has IPv6), so that a program knows before it sets an AddressFamily.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"

#include <cstdint>
#include <memory>
#include <string>

namespace nw {
class WinsockUse;
}

class NW_EXPORT nwWinsockInfo {
 public:
  static std::shared_ptr<nwWinsockInfo> New();
  ~nwWinsockInfo();
  nwWinsockInfo(const nwWinsockInfo&) = delete;
  nwWinsockInfo& operator=(const nwWinsockInfo&) = delete;

  nw::Boolean Usable() const;
  std::string Description() const;
  int32_t VersionMajor() const;
  int32_t VersionMinor() const;
  int32_t MaxSockets() const;
  int32_t MaxUDPData() const;
  std::string Library() const;  // always "ws2_32.dll"
  // "Unknown" when the host name cannot be had.
  std::string MachineName() const;
  // Blocks for the lookup and lets pending messages run once. "Unknown" when
  // the name does not resolve, "" when the lookup fails otherwise.
  std::string LocalIPAddress() const;

  // Addition (see above).
  nw::Boolean IPv6Available() const;

 private:
  nwWinsockInfo();  // starts the session

  std::unique_ptr<nw::WinsockUse> impl_;
};
