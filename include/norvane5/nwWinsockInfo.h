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
class SocketCore;
struct SessionUse;
}  // namespace nw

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
  friend class nw::SocketCore;
  nwWinsockInfo();                                              // starts the session
  explicit nwWinsockInfo(std::unique_ptr<nw::WinsockUse> use);  // holds none yet
  // One holding a use of the session taken earlier (and cleared once it
  // holds it), for an owner that makes its information object when first
  // asked for it.
  static std::shared_ptr<nwWinsockInfo> Holding(nw::SessionUse& use);

  std::unique_ptr<nw::WinsockUse> impl_;
};
