// Blocking resolution: a name to its first IPv4 address, or a dotted
// address to its host name.
#pragma once

#include "norvane5/Export.h"

#include <memory>
#include <string>

namespace nw {
class SyncLookup;
}

class NW_EXPORT nwSyncDNS {
 public:
  static std::shared_ptr<nwSyncDNS> New();
  ~nwSyncDNS();
  nwSyncDNS(const nwSyncDNS&) = delete;
  nwSyncDNS& operator=(const nwSyncDNS&) = delete;

  // "-1" when there is no answer. Throws nw::RuntimeError(5) for a name of
  // more than 64 characters.
  std::string SyncDNS(std::string HostAsAny);

 private:
  nwSyncDNS();

  std::unique_ptr<nw::SyncLookup> impl_;
};
