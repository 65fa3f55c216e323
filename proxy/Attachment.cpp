#include "proxy/Attachment.h"

#include <map>
#include <utility>

namespace nw::proxy {

namespace {

struct Mark {
  int32_t version;
  std::weak_ptr<void> holder;
  TcpReceiver* receiver;
};

// The in-use marks of this thread's TCP objects: the holder by object.
// Keyed by the object's identity (owner order), not its address, so a TCP
// object that has gone can never lend its mark to a new one at the same
// address; only the holder adds and removes its entry.
thread_local std::map<std::weak_ptr<nwTCP>, Mark, std::owner_less<std::weak_ptr<nwTCP>>> gMarks;

}  // namespace

int32_t Attachment::HolderVersion(const std::shared_ptr<nwTCP>& tcp) {
  const auto it = gMarks.find(tcp);
  return it == gMarks.end() ? 0 : it->second.version;
}

Attachment::Holder Attachment::HolderOf(const std::shared_ptr<nwTCP>& tcp) {
  const auto it = gMarks.find(tcp);
  if (it == gMarks.end()) return {};
  auto hold = it->second.holder.lock();
  if (!hold) return {};
  return {std::move(hold), it->second.receiver};
}

std::string Attachment::InUseText(int32_t holderVersion) {
  if (holderVersion == kHttpProxyMark) return "Passed nwTCP socket class is being used already by an HTTP proxy class";
  return "Passed nwTCP socket class is being used already by a SOCKS" + std::to_string(holderVersion) +
         " class";
}

void Attachment::Mark(const std::shared_ptr<nwTCP>& tcp, int32_t version, std::weak_ptr<void> holder,
                      TcpReceiver& receiver) {
  if (version != 0) {
    gMarks[tcp] = {version, std::move(holder), &receiver};
    marked_ = true;
  }
  tcp_ = tcp;
  attached_ = true;
}

void Attachment::Attach(const std::shared_ptr<nwTCP>& tcp, int32_t version, std::weak_ptr<void> holder,
                        TcpReceiver& receiver) {
  Release();
  Mark(tcp, version, holder, receiver);
  TcpReceiver* to = &receiver;
  subscriptions_.push_back(tcp->Connected.Connect([holder, to] {
    if (auto held = holder.lock()) to->TcpConnected();
  }));
  subscriptions_.push_back(tcp->Closed.Connect([holder, to] {
    if (auto held = holder.lock()) to->TcpClosed();
  }));
  subscriptions_.push_back(tcp->Error.Connect([holder, to](int32_t& ErrNumber, std::string& ErrStr) {
    if (auto held = holder.lock()) to->TcpError(ErrNumber, ErrStr);
  }));
  subscriptions_.push_back(tcp->DataArrival.Connect([holder, to](int32_t& BytesTotal) {
    if (auto held = holder.lock()) to->TcpDataArrival(BytesTotal);
  }));
  subscriptions_.push_back(
      tcp->RawDataStream.Connect([holder, to](ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB) {
        if (auto held = holder.lock()) to->TcpRawDataStream(bReadA, bAmount, IsOOB);
      }));
}

void Attachment::Release() {
  if (!attached_) return;
  subscriptions_.clear();
  if (std::exchange(marked_, false)) gMarks.erase(tcp_);
  tcp_.reset();
  attached_ = false;
}

}  // namespace nw::proxy
