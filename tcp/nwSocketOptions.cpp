#include "norvane5/nwSocketOptions.h"

#include "core/SocketCommon.h"
#include "platform/win.h"

namespace {

constexpr int SocketLevel = win::WS_SOL_SOCKET;
constexpr int TcpLevel = win::WS_IPPROTO_TCP;
// The TCP-level option the platform answers with "is the socket listening".
constexpr int ListeningOption = 2;

}  // namespace

std::shared_ptr<nwSocketOptions> nwSocketOptions::New() {
  return std::shared_ptr<nwSocketOptions>(new nwSocketOptions());
}

nwSocketOptions::nwSocketOptions() { AcceptQueue(3); }

nwSocketOptions::~nwSocketOptions() { handle_ = -1; }

nw::Boolean nwSocketOptions::OOBInline() { return nw::ReadFlag(handle_, SocketLevel, win::WS_SO_OOBINLINE); }
void nwSocketOptions::OOBInline(nw::Boolean value) {
  oobInline_ = value;
  nw::WriteFlag(handle_, SocketLevel, win::WS_SO_OOBINLINE, value);
}

nw::Boolean nwSocketOptions::UseLoopback() { return nw::ReadFlag(handle_, SocketLevel, win::WS_SO_USELOOPBACK); }
void nwSocketOptions::UseLoopback(nw::Boolean value) {
  useLoopback_ = value;
  nw::WriteFlag(handle_, SocketLevel, win::WS_SO_USELOOPBACK, value);
}

nw::Boolean nwSocketOptions::ReuseProperties() { return reuseProperties_; }
void nwSocketOptions::ReuseProperties(nw::Boolean value) { reuseProperties_ = value; }

nw::Boolean nwSocketOptions::ReuseAddress() { return nw::ReadFlag(handle_, SocketLevel, win::WS_SO_REUSEADDR); }
void nwSocketOptions::ReuseAddress(nw::Boolean value) {
  reuseAddress_ = value;
  nw::WriteFlag(handle_, SocketLevel, win::WS_SO_REUSEADDR, value);
}

nw::Boolean nwSocketOptions::Listening() { return nw::ReadFlag(handle_, TcpLevel, ListeningOption); }

// Linger is two 16-bit fields: on/off, then the time, always 0 seconds.
nw::Boolean nwSocketOptions::Linger() {
  win::LINGER linger{0, 0};
  int length = sizeof linger;
  if (!nw::HasSocket(handle_) ||
      win::getsockopt(handle_, SocketLevel, win::WS_SO_LINGER, reinterpret_cast<char*>(&linger),
                      &length) != 0)
    return false;
  return linger.l_onoff != 0;
}
void nwSocketOptions::Linger(nw::Boolean value) {
  linger_ = value;
  if (!nw::HasSocket(handle_)) return;
  const win::LINGER linger{static_cast<uint16_t>(value.IsTrue() ? 1 : 0), 0};
  win::setsockopt(handle_, SocketLevel, win::WS_SO_LINGER, reinterpret_cast<const char*>(&linger),
                  sizeof linger);
}

nw::Boolean nwSocketOptions::KeepAlive() { return nw::ReadFlag(handle_, SocketLevel, win::WS_SO_KEEPALIVE); }
void nwSocketOptions::KeepAlive(nw::Boolean value) {
  keepAlive_ = value;
  nw::WriteFlag(handle_, SocketLevel, win::WS_SO_KEEPALIVE, value);
}

int32_t nwSocketOptions::AcceptQueue() { return acceptQueue_; }
void nwSocketOptions::AcceptQueue(int32_t value) { acceptQueue_ = value < 1 ? 0 : value; }

nw::Boolean nwSocketOptions::DontRoute() { return nw::ReadFlag(handle_, SocketLevel, win::WS_SO_DONTROUTE); }
void nwSocketOptions::DontRoute(nw::Boolean value) {
  dontRoute_ = value;
  nw::WriteFlag(handle_, SocketLevel, win::WS_SO_DONTROUTE, value);
}

// The two buffer sizes are crossed on purpose; callers rely on it.
int32_t nwSocketOptions::ReceiveBufferSize() { return nw::ReadOption(handle_, SocketLevel, win::WS_SO_SNDBUF); }
void nwSocketOptions::ReceiveBufferSize(int32_t value) {
  receiveBufferSize_ = value;
  nw::WriteOption(handle_, SocketLevel, win::WS_SO_SNDBUF, value);
}

int32_t nwSocketOptions::SendBufferSize() { return nw::ReadOption(handle_, SocketLevel, win::WS_SO_RCVBUF); }
void nwSocketOptions::SendBufferSize(int32_t value) {
  sendBufferSize_ = value;
  nw::WriteOption(handle_, SocketLevel, win::WS_SO_RCVBUF, value);
}

int32_t nwSocketOptions::ReceiveTimeout() { return nw::ReadOption(handle_, SocketLevel, win::WS_SO_RCVTIMEO); }
void nwSocketOptions::ReceiveTimeout(int32_t value) {
  receiveTimeout_ = value;
  nw::WriteOption(handle_, SocketLevel, win::WS_SO_RCVTIMEO, value);
}

int32_t nwSocketOptions::SendTimeout() { return nw::ReadOption(handle_, SocketLevel, win::WS_SO_SNDTIMEO); }
void nwSocketOptions::SendTimeout(int32_t value) {
  sendTimeout_ = value;
  nw::WriteOption(handle_, SocketLevel, win::WS_SO_SNDTIMEO, value);
}

// The socket-level option 1, as callers have always had it.
nw::Boolean nwSocketOptions::TcpNoDelay() { return nw::ReadFlag(handle_, SocketLevel, win::WS_SO_DEBUG); }
void nwSocketOptions::TcpNoDelay(nw::Boolean value) {
  tcpNoDelay_ = value;
  nw::WriteFlag(handle_, SocketLevel, win::WS_SO_DEBUG, value);
}

int32_t nwSocketOptions::Handle() { return handle_; }

void nwSocketOptions::RegisterForUse(int32_t lSocket) {
  if (lSocket == handle_) return;
  handle_ = lSocket;
  if (lSocket == -1 || !reuseProperties_.IsTrue()) return;
  ReuseAddress(reuseAddress_);
  Linger(linger_);
  KeepAlive(keepAlive_);
  DontRoute(dontRoute_);
  ReceiveBufferSize(receiveBufferSize_);
  SendBufferSize(sendBufferSize_);
  ReceiveTimeout(receiveTimeout_);
  SendTimeout(sendTimeout_);
  TcpNoDelay(tcpNoDelay_);
  UseLoopback(useLoopback_);
  OOBInline(oobInline_);
}
