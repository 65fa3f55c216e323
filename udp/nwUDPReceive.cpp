// nwUDP: the socket notifications and what arrives -- one datagram per
// read notification, handed out at once (RawDataStream) or kept in the
// buffer (DataArrival), and wsGetData.
#include "udp/UdpSocket.h"
#include "runtime/Raise.h"

#include "core/Helpers.h"
#include "core/SocketAddress.h"
#include "core/SocketCommon.h"
#include "core/Texts.h"
#include "core/nwBuffer.h"
#include "platform/win.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <utility>

namespace nw {

void UdpSocket::SocketCallBack(int32_t wParam, int32_t lParam) {
  auto self = Hold();
  const int32_t socket = wParam;
  const int32_t code = HiWord(lParam);
  if (code != 0) {
    const uint64_t sock = sockId;
    RaiseOwnError(code, WinsockErrorText(code));
    if (sockId == sock) CloseSock(true);
    return;
  }
  switch (LoWord(lParam)) {
    case win::FD_READ:
      isReadAble = true;
      ReadNotice(socket);
      break;
    case win::FD_WRITE:
      WriteNotice();
      break;
    default:
      break;
  }
}

void UdpSocket::ReadNotice(int32_t socket) {
  if (const int32_t count = BytesWaiting(socket); count > 0) {
    ReadDatagram(socket, count);
  } else {
    ReadUncounted(socket);
  }
}

// A count of 0 reads nothing, unless a look that takes nothing finds a
// datagram there all the same.
void UdpSocket::ReadUncounted(int32_t socket) {
  if (win::recvfrom(socket, nullptr, 0, win::WS_MSG_PEEK, nullptr, nullptr) == win::SOCKET_ERROR) {
    if (win::WSAGetLastError() != win::WSAEMSGSIZE) return;  // nothing waits
    // One with bytes: it came after the count was taken ...
    if (const int32_t late = BytesWaiting(socket); late > 0) {
      ReadDatagram(socket, late);
      return;
    }
    // ... or the platform could not keep it, and its receive fails.
  }
  // Taken, so that the datagrams behind it are read: a zero-length one is
  // dropped without an event.
  Datagram ignored;
  Receive(socket, 0, ignored);
}

void UdpSocket::ReadDatagram(int32_t socket, int32_t count) {
  if (const auto via = Relay()) {
    ReadRelayed(*via, socket, count);
    return;
  }
  if (useBuffer) {
    {
      Datagram d;
      if (Receive(socket, count, d)) Keep(d);
    }
    int32_t BytesTotal = count;
    nw::Raise(owner().DataArrival, BytesTotal);
  } else if (Datagram d; Receive(socket, count, d)) {
    HandOut(d, count);
  }
}

bool UdpSocket::Receive(int32_t socket, int32_t n, Datagram& d) {
  const int length = n < INT32_MAX ? n + 1 : n;
  try {
    d.bytes = Buffer().ReceiveArray(static_cast<std::size_t>(length) - 1);  // the spare zero at index n
  } catch (const std::bad_alloc&) {
    // No memory for the datagram. Left in the socket it would stay there
    // with no further read notice; taken into one byte it is cut and
    // dropped, so the datagrams behind it still come. Told as a failed
    // receive.
    char none = 0;
    win::recvfrom(socket, &none, 1, 0, nullptr, nullptr);
    NoBufferSpace();
    return false;
  }
  int fromLength = sizeof d.from;
  const uint64_t sock = sockId;
  const int r = win::recvfrom(socket, reinterpret_cast<char*>(d.bytes.data()), length, 0, AsSockAddr(d.from),
                              &fromLength);
  if (r == win::SOCKET_ERROR) {
    if (SockFailed() == Failure::WouldBlock && sockId == sock) isReadAble = false;
    return false;
  }
  // What the datagram did not fill reads as zero, as in a new array; the
  // array's last element is zero already unless the datagram filled it.
  if (r < length) std::fill(d.bytes.begin() + r, d.bytes.end() - 1, uint8_t{0});
  d.length = r;
  return true;
}

// Inline: a run of datagrams from the peer the properties name already
// goes no further than the test.
inline void UdpSocket::Accept(const Datagram& d) {
  CountBytes(d.length, Direction::Receiving);
  if (!heardFrom.taken || !SameHost(d.from, heardFrom.from)) TakeSender(d.from);
}

void UdpSocket::TakeSender(const SocketAddress& from) {
  if (!SameHost(from, heardFrom.from)) heardFrom = {from, HostText(from)};
  TakeHostIP(heardFrom.text);
  remoteHost = remoteHostIP;
  heardFrom.taken = true;
}

void UdpSocket::HandOut(Datagram& d, int32_t n) {
  Accept(d);
  int32_t bAmount = n;
  std::string hIP = remoteHostIP;
  int32_t hPort = PortOf(d.from);
  nw::Raise(owner().RawDataStream, d.bytes, bAmount, hIP, hPort);
  // What the handlers left in the array is theirs no more.
  Buffer().Recycle(std::move(d.bytes));
}

bool UdpSocket::Keep(Datagram& d) {
  // A datagram the buffer refuses is gone from the socket: it is told, and
  // neither counted nor taken as the last sender.
  if (!Buffer().BufferReadIn(d.bytes, d.length)) {
    NoBufferSpace();
    return false;
  }
  Accept(d);
  Buffer().Recycle(std::move(d.bytes));
  return true;
}

}  // namespace nw
