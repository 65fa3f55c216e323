// How a proxy object holds the caller's nwTCP: through a weak reference
// (the caller owns the TCP object), as one more receiver of its five events,
// and with the in-use mark that keeps a second proxy object off it.
#pragma once

#include "norvane5/nwTCP.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nw::proxy {

// What hears the attached TCP object's events.
class TcpReceiver {
 public:
  virtual void TcpConnected() = 0;
  virtual void TcpClosed() = 0;
  virtual void TcpError(int32_t& ErrNumber, std::string& ErrStr) = 0;
  virtual void TcpDataArrival(int32_t& BytesTotal) = 0;
  virtual void TcpRawDataStream(ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB) = 0;

 protected:
  ~TcpReceiver() = default;
};

class Attachment {
 public:
  Attachment() = default;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() { Release(); }

  // The in-use mark: the protocol version of the proxy object that holds
  // the TCP object ("SOCKSUSEDVER"), 0 when none holds it ("SOCKSUSED").
  static int32_t HolderVersion(const std::shared_ptr<nwTCP>& tcp);
  // The mark of nwHTTPProxy, which has no SOCKS version.
  static constexpr int32_t kHttpProxyMark = 1;
  // The proxy object that holds the TCP object, for an object behind it in
  // the chain (nwTLS): its receiver and a hold on it while it lasts; both
  // empty when no proxy object holds the TCP object.
  struct Holder {
    std::shared_ptr<void> hold;
    TcpReceiver* receiver = nullptr;
  };
  static Holder HolderOf(const std::shared_ptr<nwTCP>& tcp);
  // What a refusal of a held TCP object says (SOCKS5 error 11220, SOCKS4
  // error 12014, HTTP proxy error 14016): held by a proxy object of that
  // version.
  static std::string InUseText(int32_t holderVersion);

  // Marks the TCP object as held by a proxy of this version (version 0: an
  // object behind the proxy, which takes no mark) and routes its
  // Connected, Closed, Error, DataArrival and RawDataStream to the
  // receiver. Each call holds `holder` (the proxy object, which owns the
  // receiver) for its length, so a handler may release it; once the holder
  // has gone nothing is called.
  void Attach(const std::shared_ptr<nwTCP>& tcp, int32_t version, std::weak_ptr<void> holder,
              TcpReceiver& receiver);
  // Unmarks and lets go; the TCP object itself is not touched.
  void Release();

  // The TCP object held, or null (none attached, or it has gone).
  std::shared_ptr<nwTCP> Tcp() const { return tcp_.lock(); }
  bool Attached() const { return attached_; }

 private:
  void Mark(const std::shared_ptr<nwTCP>& tcp, int32_t version, std::weak_ptr<void> holder,
            TcpReceiver& receiver);

  std::weak_ptr<nwTCP> tcp_;
  bool attached_ = false;
  bool marked_ = false;
  std::vector<Subscription> subscriptions_;
};

}  // namespace nw::proxy
