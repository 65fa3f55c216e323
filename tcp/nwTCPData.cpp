// nwTCP: the socket notifications and the data that moves -- the two
// receive styles (into the buffer with DataArrival, or straight out with
// RawDataStream), byte counting, wsSendData and wsGetData.
#include "norvane5/nwTCP.h"

#include "core/Helpers.h"
#include "core/SocketCommon.h"
#include "core/nwBuffer.h"
#include "norvane5/RuntimeError.h"
#include "platform/win.h"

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
    // A peer that aborts may still have sent bytes before it did.
    if (event == win::FD_CLOSE) {
      ReadRest(socket);
      if (sockId_ != sock) return;
    }
    ReportSockError(code);  // fatal whatever the handler leaves in ErrNumber
    if (sockId_ == sock) CloseSock(true);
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
      // Closing now would drop what the peer sent last.
      ReadRest(socket);
      if (sockId_ == sock) CloseSock(false);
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

nw::ByteArray nwTCP::Receive(int32_t socket, int32_t n, int32_t& r) {
  r = 0;
  if (n <= 0 || !OwnsSocket(socket)) return {};
  nw::ByteArray bytes;
  try {
    bytes.assign(static_cast<std::size_t>(n) + 1, 0);  // the spare zero at index n
  } catch (const std::bad_alloc&) {
    return {};
  }
  const uint64_t sock = sockId_;
  const int got = win::recv(socket, reinterpret_cast<char*>(bytes.data()), n, 0);
  if (got == win::SOCKET_ERROR) {
    if (!SockFailed() && sockId_ == sock) isReadAble_ = false;
    return {};
  }
  r = got;
  return bytes;
}

void nwTCP::RecvSock(int32_t socket, int32_t n) {
  int32_t r = 0;
  nw::ByteArray bytes = Receive(socket, n, r);
  if (r <= 0) return;
  CountBytes(r, Direction::Receiving);
  buffer_->BufferReadIn(std::move(bytes), r);
}

void nwTCP::RecvRaw(int32_t socket, int32_t n, bool IsOOB) {
  int32_t r = 0;
  nw::ByteArray bReadA = Receive(socket, n, r);
  if (r <= 0) return;
  CountBytes(r, Direction::Receiving);
  int32_t bAmount = r;
  nw::Boolean oob = IsOOB;
  RawDataStream.Raise(bReadA, bAmount, oob);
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
