#include "socks/Attachment.h"

#include <map>

namespace nw::socks {

namespace {

// The in-use marks of this thread's TCP objects: holder version by object.
// Keyed by the object's identity (owner order), not its address, so a TCP
// object that has gone can never lend its mark to a new one at the same
// address; only the holder adds and removes its entry.
thread_local std::map<std::weak_ptr<nwTCP>, int32_t, std::owner_less<std::weak_ptr<nwTCP>>> gMarks;

}  // namespace

int32_t Attachment::HolderVersion(const std::shared_ptr<nwTCP>& tcp) {
  const auto it = gMarks.find(tcp);
  return it == gMarks.end() ? 0 : it->second;
}

void Attachment::Mark(const std::shared_ptr<nwTCP>& tcp, int32_t version) {
  gMarks[tcp] = version;
  tcp_ = tcp;
  attached_ = true;
}

void Attachment::Release() {
  if (!attached_) return;
  subscriptions_.clear();
  gMarks.erase(tcp_);
  tcp_.reset();
  attached_ = false;
}

}  // namespace nw::socks
