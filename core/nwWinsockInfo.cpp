#include "norvane5/nwWinsockInfo.h"

#include "core/Helpers.h"
#include "core/Session.h"
#include "platform/win.h"

#include <utility>

namespace nw {

// The private implementation of nwWinsockInfo. Every property is read anew
// from the session; what the object keeps is whether it holds a use of it.
class WinsockUse {
 public:
  // Whether this object's start-up succeeded: only then does its
  // destruction release the session, which other objects may hold.
  bool started = false;
};

}  // namespace nw

// Start-up and clean-up are the constructor's and the destructor's, so that
// they stay paired whatever happens between the allocation and the
// returned reference. A release without a start-up of its own would take
// the session away from the objects that did start it.
nwWinsockInfo::nwWinsockInfo() : impl_(std::make_unique<nw::WinsockUse>()) {
  impl_->started = nw::StartWinsock();
}

std::shared_ptr<nwWinsockInfo> nwWinsockInfo::New() {
  return std::shared_ptr<nwWinsockInfo>(new nwWinsockInfo());
}

nwWinsockInfo::nwWinsockInfo(std::unique_ptr<nw::WinsockUse> use) : impl_(std::move(use)) {}

std::shared_ptr<nwWinsockInfo> nwWinsockInfo::Holding(nw::SessionUse& use) {
  std::shared_ptr<nwWinsockInfo> info(new nwWinsockInfo(std::make_unique<nw::WinsockUse>()));
  // Taken over once nothing can fail any more, so that it is released once.
  info->impl_->started = std::exchange(use.started, false);
  return info;
}

nwWinsockInfo::~nwWinsockInfo() {
  if (impl_->started) nw::StopWinsock();
}

nw::Boolean nwWinsockInfo::Usable() const { return nw::Winsock().Usable; }

std::string nwWinsockInfo::Description() const { return nw::Winsock().Description; }

int32_t nwWinsockInfo::VersionMajor() const { return nw::Winsock().VersionMajor; }

int32_t nwWinsockInfo::VersionMinor() const { return nw::Winsock().VersionMinor; }

int32_t nwWinsockInfo::MaxSockets() const { return nw::Winsock().MaxSockets; }

int32_t nwWinsockInfo::MaxUDPData() const { return nw::Winsock().MaxUDPData; }

std::string nwWinsockInfo::Library() const { return "ws2_32.dll"; }

std::string nwWinsockInfo::MachineName() const { return nw::LocalMachineName(); }

std::string nwWinsockInfo::LocalIPAddress() const { return nw::LocalHostIP(); }

nw::Boolean nwWinsockInfo::IPv6Available() const {
  const win::SOCKET s = win::socket(win::WS_AF_INET6, win::WS_SOCK_STREAM, win::WS_IPPROTO_TCP);
  if (s == win::INVALID_SOCKET) return false;
  win::closesocket(s);
  return true;
}
