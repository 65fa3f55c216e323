// The private implementation of nwSyncDNS. A blocking answer needs no state
// of its own; what the object keeps is whether it holds the session.
#pragma once

namespace nw {

class SyncLookup {
 public:
  bool started = false;  // whether this object's StartWinsock succeeded
};

}  // namespace nw
