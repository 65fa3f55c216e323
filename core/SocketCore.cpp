#include "core/SocketCore.h"
#include "runtime/Raise.h"

#include "core/Finish.h"

#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "core/SocketAddress.h"
#include "core/SocketCommon.h"
#include "core/Texts.h"
#include "core/nwBuffer.h"
#include "norvane5/nwWinsockInfo.h"
#include "platform/win.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace nw {

namespace {

// Which object holds which socket, so that wsAccept never hands one socket
// to two objects: indexed by the handle, a descriptor number, which stays
// small. Library state is per thread, on the heap and only while some
// object holds a socket, as the hook registry is: objects released while
// the program ends, after the thread's own destructors, find a valid empty
// table, and a thread whose objects are gone keeps nothing.
struct SocketOwners {
  std::vector<SocketCore*> bySocket;
  std::size_t held = 0;  // entries that are not null
};

thread_local SocketOwners* gSocketOwners = nullptr;

SocketCore* HolderOf(int32_t socket) {
  const auto i = static_cast<std::size_t>(socket);
  if (gSocketOwners == nullptr || socket < 0 || i >= gSocketOwners->bySocket.size()) return nullptr;
  return gSocketOwners->bySocket[i];
}

void TakeOwner(int32_t socket, SocketCore* owner) {
  if (gSocketOwners == nullptr) gSocketOwners = new SocketOwners();
  const auto i = static_cast<std::size_t>(socket);
  if (i >= gSocketOwners->bySocket.size()) gSocketOwners->bySocket.resize(i + 1);
  if (std::exchange(gSocketOwners->bySocket[i], owner) == nullptr) ++gSocketOwners->held;
}

// The socket's entry must be held.
void DropOwner(int32_t socket) {
  gSocketOwners->bySocket[static_cast<std::size_t>(socket)] = nullptr;
  if (--gSocketOwners->held != 0) return;
  delete gSocketOwners;
  gSocketOwners = nullptr;
}

}  // namespace

SocketCore::SocketCore(const SocketKind& ofKind, nwSubclass& object)
    : subscriber(object),
      state(ofKind.closedState),
      kind(ofKind),
      announcing_{ofKind.closedState, ofKind.closedState, 0} {
  for (const LifeStep step : kind.construction) Run(step);
}

SocketCore::~SocketCore() = default;

void SocketCore::Start(const std::shared_ptr<nwSubclass>& object) {
  self_ = object;
  hwnd = NotifyHandle();
  SubscribeMessage(object, hwnd, kind.message);
  RouteMessage(&subscriber, hwnd, kind.message, socketHandle);
  if (kind.ticks) SubscribeMessage(object, hwnd, kTimerTickMessage);
}

void SocketCore::Destroy() {
  // Handlers of the close may still reach the object through a plain
  // pointer; nothing may start a new socket or look-up any more.
  dying = true;
  for (const LifeStep step : kind.destruction) Run(step);
}

void SocketCore::Run(LifeStep step) {
  const bool making = !dying;
  switch (step) {
    case LifeStep::Session:
      if (making) {
        started = StartWinsock();
      } else if (started) {
        // A session this object never got must not be stopped on another's behalf.
        StopWinsock();
      }
      break;
    case LifeStep::Info:
      if (making) {
        infoUse_ = TakeSessionUse();
      } else {
        winsockInfo_.reset();
        ReleaseSessionUse(infoUse_);
        infoGone_ = true;
      }
      break;
    case LifeStep::Resolver:
      if (making) {
        resolverUse_ = TakeSessionUse();
      } else {
        resolver.reset();
        ReleaseSessionUse(resolverUse_);
      }
      break;
    case LifeStep::Options:
      if (!making) {
        RegisterOptions(-1);
        options_.reset();
      }
      break;
    case LifeStep::Buffer:
      if (!making && buffer_) {
        buffer_->Flush();
        buffer_.reset();
      }
      break;
    case LifeStep::Subscriptions:
      UnsubscribeMessage(&subscriber, hwnd, kind.message);
      if (kind.ticks) UnsubscribeMessage(&subscriber, hwnd, kTimerTickMessage);
      break;
    case LifeStep::Close:
      CloseSock(true);
      // A handler of that close may have cut it short; the socket goes anyway.
      if (socketHandle != -1) {
        if (ending != Ending::Released) CloseHandle();
        AssignSocket(-1);
      }
      break;
  }
}

// ------------------------------------------------------ state and errors --

void SocketCore::SetState(int32_t newState) {
  if (newState == state) return;
  const Change change{newState, state, sockId};
  if (change == announcing_) {
    state = newState;
    return;
  }
  int32_t NewState = newState;
  int32_t OldState = state;
  const uint64_t op = opSeq;
  const Change outer = std::exchange(announcing_, change);
  RaiseStateChange(NewState, OldState);
  announcing_ = outer;
  if (state != OldState || opSeq != op) return;
  state = NewState;
}

int32_t SocketCore::RaiseSockError() {
  const int32_t code = LastSockError();
  return code == 0 ? 0 : ReportSockError(code);
}

int32_t SocketCore::ReportSockError(int32_t code) {
  lastErrorCode = code;
  lastErrorString.Set(WinsockErrorText(code));
  int32_t ErrNumber = code;
  std::string ErrStr = lastErrorString.Get();
  nw::Raise(Raised().Error, ErrNumber, ErrStr);
  return ErrNumber;
}

void SocketCore::RaiseOwnError(int32_t code, const std::string& text) {
  int32_t ErrNumber = code;
  std::string ErrStr = text;
  nw::Raise(Raised().Error, ErrNumber, ErrStr);
}

SocketCore::Failure SocketCore::SockFailed() {
  if (win::WSAGetLastError() == win::WSAEWOULDBLOCK) return Failure::WouldBlock;
  const int32_t code = LastSockError();
  return code != 0 && FailWith(code) ? Failure::Fatal : Failure::Kept;
}

bool SocketCore::FailWith(int32_t code) {
  const uint64_t sock = sockId;
  // A handler that throws leaves the error as fatal as it came.
  bool fatal = true;
  RunThenFinish([&] { fatal = ReportSockError(code) > 0; }, [&] {
    if (fatal && sockId == sock) CloseSock(true);
  });
  return fatal;
}

void SocketCore::RegistrationFailed() {
  const Mark m = Here();
  RaiseOwnError(11005, "Can not create async sockets for this class.");
  if (!Unchanged(m)) return;
  SetState(kind.errorState);
  if (!Unchanged(m)) return;
  CloseSock(true);
}

void SocketCore::NoBufferSpace() { FailWith(win::WSAENOBUFS); }

int32_t SocketCore::TakeLastErrorCode() { return std::exchange(lastErrorCode, 0); }

std::string SocketCore::TakeLastErrorString() { return lastErrorString.Take(); }

void SocketCore::ClearLastError() {
  lastErrorCode = 0;
  lastErrorString.Set({});
}

void SocketCore::WriteNotice() {
  isWriteAble = true;
  if (std::exchange(sendCutShort, false)) nw::Raise(Raised().SendReady);
}

// ----------------------------------------------------------------- sockets --

SocketCore::Made SocketCore::NewSock(int family) {
  const int32_t s = win::socket(family, kind.type, kind.protocol);
  if (s == win::INVALID_SOCKET) {
    RaiseSockError();
    return Made::Failed;
  }
  if (socketHandle != -1) {
    const Mark m = Here();
    int32_t OldHandle = socketHandle;
    int32_t NewHandle = s;
    nw::Raise(Raised().NewSocketHandle, OldHandle, NewHandle);
    if (Unchanged(m)) CloseSock(true);
    if (!SameOperation(m) || socketHandle != -1) {
      // A handler started something of its own; the new socket is not needed.
      win::closesocket(s);
      return Made::Superseded;
    }
  }
  TakeSocket(s, family);
  return Made::Yes;
}

void SocketCore::TakeSocket(int32_t s, int family) {
  socketFamily = family;
  for (const TakeStep step : kind.taking) {
    switch (step) {
      case TakeStep::Store:
        AssignSocket(s);
        break;
      case TakeStep::RegisterOptions:
        RegisterOptions(s);
        break;
      case TakeStep::ClearError:
        ClearLastError();
        break;
    }
  }
}

void SocketCore::CloseSock(bool Silent) {
  if (socketHandle == -1) return;
  const uint64_t sock = sockId;
  if (ending != Ending::Released && !ReleaseSocket(Silent)) return;
  // A handler of the state change that throws does not keep the socket.
  RunThenFinish([&] { SetState(kind.closedState); }, [&] {
    if (sockId == sock) ForgetSocket();  // else a handler closed or replaced it meanwhile
  });
}

void SocketCore::ForgetSocket() {
  AssignSocket(-1);
  bytesReceived = 0;
  bytesSent = 0;
  ResetFields();
  if (buffer_) HandOverUnread(*buffer_, Raised().DataUnRead);
}

void SocketCore::AssignSocket(int32_t socket) {
  if (HolderOf(socketHandle) == this) DropOwner(socketHandle);
  socketHandle = socket;
  RouteMessage(&subscriber, hwnd, kind.message, socket);
  ending = Ending::Open;
  sendCutShort = false;
  ++sockId;
  if (socket >= 0) TakeOwner(socket, this);
}

const SocketCore* SocketCore::OwnerOf(int32_t socket) const {
  const SocketCore* holder = HolderOf(socket);
  return holder == nullptr || &holder->kind != &kind ? nullptr : holder;
}

void SocketCore::AddressFamily(int32_t family) {
  if (!IsAddressFamily(family)) return;
  addressFamily = family;
  if (resolver) kind.resolverFamily(*resolver, family);
}

bool SocketCore::IsAddressText(const std::string& host) const {
  return IsDottedIP(host) || (addressFamily != kFamilyInet && IsIPv6Text(host));
}

bool SocketCore::BindAny(int32_t port) {
  if (BindFamily() == win::WS_AF_INET6 && addressFamily == kFamilyUnspec) {
    const int32_t off = 0;
    if (win::setsockopt(socketHandle, win::WS_IPPROTO_IPV6, win::WS_IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                        sizeof off) != 0)
      return false;
  }
  SocketAddress local = AnyAddress(BindFamily(), port);
  return win::bind(socketHandle, local.Get(), local.Length()) == 0;
}

void SocketCore::RegisterOptions(int32_t socket) {
  if (options_) {
    kind.registerOptions(options_.get(), socket);
    return;
  }
  if (socket == optionsHandle_) return;
  optionsHandle_ = socket;
  if (socket != -1) kind.initialOptions(socket);
}

std::shared_ptr<void> SocketCore::MadeOptions() const {
  if (!options_) options_ = kind.makeOptions(optionsHandle_);
  return options_;
}

std::shared_ptr<nwWinsockInfo> SocketCore::Info() const {
  if (!winsockInfo_ && !infoGone_) winsockInfo_ = nwWinsockInfo::Holding(infoUse_);
  return winsockInfo_;
}

nwBuffer& SocketCore::MakeBuffer() {
  buffer_ = std::make_unique<nwBuffer>();
  return *buffer_;
}

nwDNS& SocketCore::Resolver() {
  if (!resolver) {
    resolver = kind.makeResolver(resolverUse_);
    kind.resolverFamily(*resolver, addressFamily);
  }
  return *resolver;
}

}  // namespace nw
