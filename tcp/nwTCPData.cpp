// nwTCP: the socket notifications and the data that moves -- the two
// receive styles (into the buffer with DataArrival, or straight out with
// RawDataStream), byte counting, wsSendData and wsGetData.
#include "norvane5/nwTCP.h"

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

void nwTCP::SockMessage(int32_t /*hwnd*/, int32_t /*msg*/, int32_t wParam, int32_t lParam) {
  if (!OwnsSocket(wParam)) return;
  auto self = Hold();
  const int32_t socket = wParam;
  const uint64_t sock = sockId_;
  const int32_t code = nw::HiWord(lParam);
  const int32_t event = nw::LoWord(lParam);

  if (code != 0) {
    // A peer that aborts may still have sent bytes before it did. The error
    // is fatal whatever the handler leaves in ErrNumber, and the close
    // comes also when a handler on the way throws.
    nw::RunThenFinish(
        [&] {
          if (event == win::FD_CLOSE) ReadRest(socket);
          if (sockId_ == sock) ReportSockError(code);
        },
        [&] {
          if (sockId_ == sock) CloseSock(true);
        });
    return;
  }

  switch (event) {
    case win::FD_READ:
      ReadNotification(socket);
      break;
    case win::FD_WRITE:
      isWriteAble_ = true;
      if (std::exchange(sendCutShort_, false)) SendReady.Raise();
      break;
    case win::FD_OOB:
      RecvRaw(socket, nw::BytesWaiting(socket), true);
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
      nw::RunThenFinish([&] { ReadRest(socket); }, [&] {
        if (sockId_ == sock) CloseSock(false);
      });
      break;
    default:
      break;
  }
}

void nwTCP::ReadNotification(int32_t socket) {
  isReadAble_ = true;
  const int32_t n = nw::BytesWaiting(socket);
  if (useBuffer_) {
    RecvSock(socket, n);
    int32_t BytesTotal = n;
    DataArrival.Raise(BytesTotal);
  } else {
    RecvRaw(socket, n, false);
  }
}

void nwTCP::ReadRest(int32_t socket) {
  const uint64_t sock = sockId_;
  int32_t n = nw::BytesWaiting(socket);
  while (n > 0) {
    ReadNotification(socket);
    if (sockId_ != sock) return;
    const int32_t left = nw::BytesWaiting(socket);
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
// False when not even a small read can be had.
bool MakeRoom(nwBuffer& buffer, nw::ByteArray& bytes, int32_t& n) {
  for (;;) {
    try {
      bytes = buffer.ReceiveArray(static_cast<std::size_t>(n));
      return true;
    } catch (const std::bad_alloc&) {
      if (n <= kSmallestRead) return false;
      n = std::max(n / 2, kSmallestRead);
    }
  }
}

}  // namespace

nw::ByteArray nwTCP::Receive(int32_t socket, int32_t n, int32_t& r) {
  r = 0;
  if (n <= 0 || !OwnsSocket(socket)) return {};
  nw::ByteArray bytes;
  if (!MakeRoom(*buffer_, bytes, n)) {
    NoBufferSpace();
    return {};
  }
  const uint64_t sock = sockId_;
  const int got = win::recv(socket, reinterpret_cast<char*>(bytes.data()), n, 0);
  if (got == win::SOCKET_ERROR) {
    if (!SockFailed() && sockId_ == sock) isReadAble_ = false;
    return {};
  }
  // What the read did not fill reads as zero, as in a new array.
  std::fill(bytes.begin() + got, bytes.end(), uint8_t{0});
  r = got;
  return bytes;
}

void nwTCP::NoBufferSpace() { FailWith(win::WSAENOBUFS); }

void nwTCP::RecvSock(int32_t socket, int32_t n) {
  int32_t r = 0;
  nw::ByteArray bytes = Receive(socket, n, r);
  if (r <= 0) return;
  // Bytes the buffer refuses are gone from the socket: they are reported,
  // and only what the owner can fetch is counted.
  if (!buffer_->BufferReadIn(std::move(bytes), r)) {
    NoBufferSpace();
    return;
  }
  CountBytes(r, Direction::Receiving);
}

void nwTCP::RecvRaw(int32_t socket, int32_t n, bool IsOOB) {
  int32_t r = 0;
  nw::ByteArray bReadA = Receive(socket, n, r);
  if (r <= 0) return;
  CountBytes(r, Direction::Receiving);
  int32_t bAmount = r;
  nw::Boolean oob = IsOOB;
  RawDataStream.Raise(bReadA, bAmount, oob);
  // What the handlers left in the array is theirs no more.
  buffer_->Recycle(std::move(bReadA));
}

void nwTCP::CountBytes(int32_t amount, Direction direction) {
  if (!useByteCounting_) return;
  nw::CountInto(direction == Direction::Sending ? bytesSent_ : bytesReceived_, amount);
}

void nwTCP::wsSendData(const nw::Variant& Data, nwTCPSendOptions sndFlags) {
  auto self = Hold();
  if (!HasPeer()) return;

  const nw::DataBytes bytes(Data);
  const std::size_t size = bytes.size();
  if (size == 0) throw nw::RuntimeError(nw::RuntimeError::SubscriptOutOfRange);
  if (size > static_cast<std::size_t>(INT32_MAX)) throw nw::RuntimeError(nw::RuntimeError::Overflow);

  const int32_t n = static_cast<int32_t>(size);
  int32_t r = win::send(socketHandle_, bytes.data(), n, sndFlags);
  if (r == win::SOCKET_ERROR) {
    // A reset the platform had not yet heard of: the socket has no peer,
    // which the exact check before the send would have found.
    if (!IsPeerConnected()) return;
    const uint64_t sock = sockId_;
    if (SockFailed()) return;
    if (sockId_ == sock) isWriteAble_ = false;
    r = 0;
  }
  CountBytes(r, Direction::Sending);
  if (r == n) {
    SendComplete.Raise();
  } else {
    sendCutShort_ = true;
    int32_t BytesSent = r;
    int32_t bytesRemaining = n - r;
    SendProgress.Raise(BytesSent, bytesRemaining);
  }
}

void nwTCP::wsGetData(nw::Variant& Data) {
  int32_t MaxLen = -1;
  wsGetData(Data, MaxLen);
}

void nwTCP::wsGetData(nw::Variant& Data, int32_t& MaxLen) { nw::GetBufferedData(*buffer_, Data, MaxLen); }
