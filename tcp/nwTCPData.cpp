// nwTCP: the socket notifications and the data that moves -- the two
// receive styles (into the buffer with DataArrival, or straight out with
// RawDataStream), byte counting, wsSendData and wsGetData.
#include "tcp/TcpSocket.h"
#include "runtime/Raise.h"

#include "core/Finish.h"
#include "core/Helpers.h"
#include "core/SocketCommon.h"
#include "core/nwBuffer.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

namespace nw {

void TcpSocket::SockMessage(int32_t wParam, int32_t lParam) {
  if (!OwnsSocket(wParam)) return;
  auto self = Hold();
  const int32_t socket = wParam;
  const uint64_t sock = sockId;
  const int32_t code = HiWord(lParam);
  const int32_t event = LoWord(lParam);

  if (code != 0) {
    // A peer that aborts may still have sent bytes before it did. The error
    // is fatal whatever the handler leaves in ErrNumber, and the close
    // comes also when a handler on the way throws.
    RunThenFinish(
        [&] {
          if (event == win::FD_CLOSE) ReadRest(socket);
          if (sockId == sock) ReportSockError(code);
        },
        [&] {
          if (sockId == sock) CloseSock(true);
        });
    return;
  }

  switch (event) {
    case win::FD_READ:
      ReadNotification(socket);
      break;
    case win::FD_WRITE:
      WriteNotice();
      break;
    case win::FD_OOB:
      RecvRaw(socket, BytesWaiting(socket), true);
      break;
    case win::FD_ACCEPT:
      gAccept();
      break;
    case win::FD_CONNECT:
      ConnectDone();
      break;
    case win::FD_CLOSE:
      // Closing now would drop what the peer sent last; a handler of those
      // bytes that throws does not keep the socket open.
      RunThenFinish([&] { ReadRest(socket); }, [&] {
        if (sockId == sock) CloseSock(false);
      });
      break;
    default:
      break;
  }
}

void TcpSocket::ReadNotification(int32_t socket) {
  isReadAble = true;
  const int32_t n = BytesWaiting(socket);
  if (useBuffer) {
    RecvSock(socket, n);
    int32_t BytesTotal = n;
    nw::Raise(owner().DataArrival, BytesTotal);
  } else {
    RecvRaw(socket, n, false);
  }
}

void TcpSocket::ReadRest(int32_t socket) {
  const uint64_t sock = sockId;
  int32_t n = BytesWaiting(socket);
  while (n > 0) {
    ReadNotification(socket);
    if (sockId != sock) return;
    const int32_t left = BytesWaiting(socket);
    if (left >= n) return;  // the read did not get anywhere
    n = left;
  }
}

namespace {

// Below this a read is not made smaller for want of memory.
constexpr int32_t kSmallestRead = 4096;

// An array for up to n bytes and the spare zero after them. When memory
// for all of it is short, n shrinks: a smaller read still moves the data on
// (the rest stays in the socket and is told again), where none would leave
// it stranded -- no further read notice comes until the socket is read.
// Empty when not even a small read can be had. Returned rather than
// assigned, so that the array is made in its place.
ByteArray MakeRoom(nwBuffer& buffer, int32_t& n) {
  for (;;) {
    try {
      return buffer.ReceiveArray(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      if (n <= kSmallestRead) return {};
      n = std::max(n / 2, kSmallestRead);
    }
  }
}

}  // namespace

ByteArray TcpSocket::Receive(int32_t socket, int32_t n, int32_t& r) {
  r = 0;
  if (n <= 0 || !OwnsSocket(socket)) return {};
  ByteArray bytes = MakeRoom(Buffer(), n);
  if (bytes.empty()) {
    NoBufferSpace();
    return {};
  }
  const uint64_t sock = sockId;
  const int got = win::recv(socket, reinterpret_cast<char*>(bytes.data()), n, 0);
  if (got == win::SOCKET_ERROR) {
    if (SockFailed() != Failure::Fatal && sockId == sock) isReadAble = false;
    return {};
  }
  // What the read did not fill reads as zero, as in a new array; the
  // spare zero after the n bytes is one already.
  std::fill(bytes.begin() + got, bytes.begin() + n, uint8_t{0});
  r = got;
  return bytes;
}

void TcpSocket::RecvSock(int32_t socket, int32_t n) {
  int32_t r = 0;
  ByteArray bytes = Receive(socket, n, r);
  if (r <= 0) return;
  // Bytes the buffer refuses are gone from the socket: they are reported,
  // and only what the owner can fetch is counted.
  if (!Buffer().BufferReadIn(std::move(bytes), r)) {
    NoBufferSpace();
    return;
  }
  CountBytes(r, Direction::Receiving);
}

void TcpSocket::RecvRaw(int32_t socket, int32_t n, bool IsOOB) {
  int32_t r = 0;
  ByteArray bReadA = Receive(socket, n, r);
  if (r <= 0) return;
  CountBytes(r, Direction::Receiving);
  int32_t bAmount = r;
  Boolean oob = IsOOB;
  nw::Raise(owner().RawDataStream, bReadA, bAmount, oob);
  // What the handlers left in the array is theirs no more.
  Buffer().Recycle(std::move(bReadA));
}

void TcpSocket::wsSendData(const Variant& Data, nwTCPSendOptions sndFlags) {
  auto self = Hold();
  if (!HasPeer()) return;

  const DataBytes bytes(Data);
  const std::size_t size = bytes.size();
  if (size == 0) throw RuntimeError(RuntimeError::SubscriptOutOfRange);
  if (size > static_cast<std::size_t>(INT32_MAX)) throw RuntimeError(RuntimeError::Overflow);

  const int32_t n = static_cast<int32_t>(size);
  int32_t r = win::send(socketHandle, bytes.data(), n, sndFlags);
  if (r == win::SOCKET_ERROR) {
    // A reset the platform had not yet heard of: the socket has no peer,
    // which the exact check before the send would have found.
    if (!IsPeerConnected()) return;
    const uint64_t sock = sockId;
    if (SockFailed() == Failure::Fatal) return;
    if (sockId == sock) isWriteAble = false;
    r = 0;
  }
  CountBytes(r, Direction::Sending);
  if (r == n) {
    nw::Raise(owner().SendComplete);
  } else {
    sendCutShort = true;
    int32_t BytesSent = r;
    int32_t bytesRemaining = n - r;
    nw::Raise(owner().SendProgress, BytesSent, bytesRemaining);
  }
}

}  // namespace nw
