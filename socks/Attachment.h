// How a proxy object holds the caller's nwTCP: through a weak reference
// (the caller owns the TCP object), as one more receiver of its five events,
// and with the in-use mark that keeps a second proxy object off it.
#pragma once

#include "norvane5/nwTCP.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nw::socks {

class Attachment {
 public:
  Attachment() = default;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() { Release(); }

  // The in-use mark: the protocol version of the proxy object that holds
  // the TCP object ("SOCKSUSEDVER"), 0 when none holds it ("SOCKSUSED").
  static int32_t HolderVersion(const std::shared_ptr<nwTCP>& tcp);

  // Marks the TCP object as held by a proxy of this version and routes its
  // Connected, Closed, Error, DataArrival and RawDataStream to the proxy's
  // TcpConnected, TcpClosed, ... Each call holds the proxy for its length,
  // so a handler may release it; a proxy that has gone is not called.
  template <class Proxy>
  void Attach(const std::shared_ptr<nwTCP>& tcp, int32_t version, const std::shared_ptr<Proxy>& proxy);
  // Unmarks and lets go; the TCP object itself is not touched.
  void Release();

  // The TCP object held, or null (none attached, or it has gone).
  std::shared_ptr<nwTCP> Tcp() const { return tcp_.lock(); }
  bool Attached() const { return attached_; }

 private:
  void Mark(const std::shared_ptr<nwTCP>& tcp, int32_t version);

  std::weak_ptr<nwTCP> tcp_;
  bool attached_ = false;
  std::vector<Subscription> subscriptions_;
};

template <class Proxy>
void Attachment::Attach(const std::shared_ptr<nwTCP>& tcp, int32_t version,
                        const std::shared_ptr<Proxy>& proxy) {
  Release();
  Mark(tcp, version);
  std::weak_ptr<Proxy> to = proxy;
  subscriptions_.push_back(tcp->Connected.Connect([to] {
    if (auto p = to.lock()) p->TcpConnected();
  }));
  subscriptions_.push_back(tcp->Closed.Connect([to] {
    if (auto p = to.lock()) p->TcpClosed();
  }));
  subscriptions_.push_back(tcp->Error.Connect([to](int32_t& ErrNumber, std::string& ErrStr) {
    if (auto p = to.lock()) p->TcpError(ErrNumber, ErrStr);
  }));
  subscriptions_.push_back(tcp->DataArrival.Connect([to](int32_t& BytesTotal) {
    if (auto p = to.lock()) p->TcpDataArrival(BytesTotal);
  }));
  subscriptions_.push_back(
      tcp->RawDataStream.Connect([to](nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) {
        if (auto p = to.lock()) p->TcpRawDataStream(bReadA, bAmount, IsOOB);
      }));
}

}  // namespace nw::socks
