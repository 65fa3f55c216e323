// nwUDP: the socket notifications and what arrives -- one datagram per
// read notification, handed out at once (RawDataStream) or kept in the
// buffer (DataArrival), and wsGetData.
#include "norvane5/nwUDP.h"

#include "core/Helpers.h"
#include "core/SocketAddress.h"
#include "core/SocketCommon.h"
#include "core/Texts.h"
#include "core/nwBuffer.h"
#include "platform/win.h"

#include <climits>
#include <new>

void nwUDP::SocketCallBack(int32_t wParam, int32_t lParam) {
  auto self = Hold();
  const int32_t socket = wParam;
  const int32_t code = nw::HiWord(lParam);
  if (code != 0) {
    const uint64_t sock = sockId_;
    RaiseOwnError(code, nw::WinsockErrorText(code));
    if (sockId_ == sock) CloseSock();
    return;
  }
  switch (nw::LoWord(lParam)) {
    case win::FD_READ: {
      isReadAble_ = true;
      const int32_t count = nw::BytesWaiting(socket);
      if (count == 0) {
        // A zero-length datagram (or nothing at all): taken and dropped, so
        // that the datagrams behind it are read.
        nw::ByteArray bytes;
        int32_t got = 0;
        uint32_t address = 0;
        int32_t port = 0;
        Receive(socket, 0, bytes, got, address, port);
      } else if (useBuffer_) {
        RecvSock(socket, count);
        int32_t BytesTotal = count;
        DataArrival.Raise(BytesTotal);
      } else {
        RecvRaw(socket, count);
      }
      break;
    }
    case win::FD_WRITE:
      isWriteAble_ = true;
      break;
    default:
      break;
  }
}

bool nwUDP::Receive(int32_t socket, int32_t n, nw::ByteArray& bytes, int32_t& got, uint32_t& fromAddress,
                    int32_t& fromPort) {
  got = 0;
  const int length = n < INT32_MAX ? n + 1 : n;
  try {
    bytes.assign(static_cast<std::size_t>(length), 0);  // the spare zero at index n
  } catch (const std::bad_alloc&) {
    return false;
  }
  win::SOCKADDR_IN from{};
  int fromLength = sizeof from;
  const uint64_t sock = sockId_;
  const int r = win::recvfrom(socket, reinterpret_cast<char*>(bytes.data()), length, 0, nw::AsSockAddr(from),
                              &fromLength);
  if (r == win::SOCKET_ERROR) {
    if (!SockFailed() && sockId_ == sock) isReadAble_ = false;
    return false;
  }
  got = r;
  fromAddress = from.sin_addr.s_addr;
  fromPort = nw::PortOf(from);
  return true;
}

void nwUDP::NoteSender(uint32_t address) {
  remoteHostIP_ = nw::AddressToText(address);
  remoteHost_ = remoteHostIP_;
}

void nwUDP::RecvRaw(int32_t socket, int32_t n) {
  nw::ByteArray bReadA;
  int32_t got = 0;
  uint32_t address = 0;
  int32_t hPort = 0;
  if (!Receive(socket, n, bReadA, got, address, hPort)) return;
  CountBytes(got, Direction::Receiving);
  NoteSender(address);
  int32_t bAmount = n;
  std::string hIP = remoteHostIP_;
  RawDataStream.Raise(bReadA, bAmount, hIP, hPort);
}

void nwUDP::RecvSock(int32_t socket, int32_t n) {
  nw::ByteArray bytes;
  int32_t got = 0;
  uint32_t address = 0;
  int32_t port = 0;
  if (!Receive(socket, n, bytes, got, address, port)) return;
  CountBytes(got, Direction::Receiving);
  NoteSender(address);
  buffer_->BufferReadIn(bytes, got);
}

void nwUDP::wsGetData(nw::Variant& Data) {
  int32_t MaxLen = -1;
  wsGetData(Data, MaxLen);
}

void nwUDP::wsGetData(nw::Variant& Data, int32_t& MaxLen) { nw::GetBufferedData(*buffer_, Data, MaxLen); }
