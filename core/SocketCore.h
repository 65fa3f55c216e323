// What nwTCP and nwUDP have in common, written once: one socket at a time
// and all that goes with it -- the guards a procedure checks after raising
// an event, the state and how a change of it is announced, the last-error
// pair and the raising of errors, the byte counters and the readiness
// flags, the owned objects (options, resolver, buffer, information), the
// session and the notice subscriptions, which object holds which socket,
// and the skeletons of making and closing a socket. Each object derives
// its private implementation from it: it plugs in its own steps of a close
// and says in a SocketKind, as data, what differs -- the socket type, its
// notice message, its states, and the orders its Parts fix for
// construction, destruction and the last steps of making a socket.
#pragma once

#include "core/MessageHooks.h"
#include "core/RareText.h"
#include "core/Session.h"
#include "core/SocketCommon.h"
#include "core/SocketAddress.h"
#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "runtime/Raise.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class nwBuffer;
class nwDNS;
class nwSubclass;
class nwWinsockInfo;

namespace nw {

// A step of construction or destruction: the session (StartWinsock /
// StopWinsock), one of the owned objects, the notice subscriptions, the
// last close of the socket. The owned objects are made at their first use;
// the information object's and the resolver's steps take and give back
// their uses of the session, as making and destroying them would; the
// buffer's step, at destruction only, flushes what it holds.
enum class LifeStep { Session, Info, Resolver, Options, Buffer, Subscriptions, Close };

// What NewSock does once a socket is made and the old one is gone.
enum class TakeStep { Store, RegisterOptions, ClearError };

struct SocketKind {
  int type;  // the platform's socket type and protocol
  int protocol;
  int32_t message;  // the notice message the object's sockets post
  bool ticks;       // whether the object also hears the shared one-second tick
  int32_t closedState;  // where every close of a socket ends
  int32_t errorState;   // what a failed notice registration passes through
  std::array<LifeStep, 3> construction;  // Session, Info, Resolver (the buffer and options come later)
  std::array<LifeStep, 7> destruction;   // all seven
  std::array<TakeStep, 3> taking;
  // The resolver (a layer above this one), made with the session use
  // taken for it (and cleared once it holds it); the options object, made
  // and taking over the handle it would hold, and told of each socket;
  // what a new options object writes to a socket registered with it.
  std::shared_ptr<nwDNS> (*makeResolver)(SessionUse& use);
  std::shared_ptr<void> (*makeOptions)(int32_t handle);
  void (*registerOptions)(void* options, int32_t socket);
  void (*initialOptions)(int32_t socket);
  // Tells the resolver the address family its look-ups ask for.
  void (*resolverFamily)(nwDNS& resolver, int32_t family);
};

class SocketCore {
 public:
  enum class Made { Yes, Failed, Superseded };
  // How a failed platform call ended: it would have blocked (nothing
  // reported), its error was reported and kept (the handler left ErrNumber
  // at 0 or below), or it was fatal and the socket is closed.
  enum class Failure { WouldBlock, Kept, Fatal };
  enum class Direction { Sending, Receiving };
  // How far the close of the current socket has got; Open again with every
  // socket. A handler of Closed that closes again must not be told Closed
  // twice, and a handle already closed may belong to someone else by now.
  enum class Ending : uint8_t { Open, ClosedRaised, Released };
  // What a procedure compares after raising an event: a handler that
  // started another operation or replaced the socket has taken over.
  struct Mark {
    uint64_t op;
    uint64_t sock;
  };

  // The events the shared steps raise: the object's own.
  struct Events {
    Event<int32_t, std::string>& Error;
    Event<int32_t, int32_t>& NewSocketHandle;
    Event<ByteArray, int32_t>& DataUnRead;
    Event<>& SendReady;
  };

  // Runs the construction steps in the kind's order.
  SocketCore(const SocketKind& ofKind, nwSubclass& object);
  virtual ~SocketCore();
  SocketCore(const SocketCore&) = delete;
  SocketCore& operator=(const SocketCore&) = delete;

  // From New(): the object's notice subscriptions, and the reference Hold
  // locks.
  void Start(const std::shared_ptr<nwSubclass>& object);
  // From the public object's destructor, while its members still answer
  // the handlers of the last close: the destruction steps in the kind's
  // order. Nothing may start a new socket or look-up afterwards.
  void Destroy();

  Mark Here() const { return {opSeq, sockId}; }
  bool Unchanged(Mark m) const { return m.op == opSeq && m.sock == sockId; }
  bool SameOperation(Mark m) const { return m.op == opSeq; }
  // A public operation begins: whatever ran before it yields.
  void BeginOperation() { ++opSeq; }
  // Holds on to the object while calling out (empty during destruction).
  // Holds nest, the inner ones ending first, so only the outermost locks
  // the object's reference: a notice and the sends its handlers make count
  // once. Nor does it lock while the object's notice is being dispatched:
  // the dispatch holds the object until the notice's call returns.
  class Held {
   public:
    explicit Held(const SocketCore& core)
        : core_(core),
          self_(core.holds_++ == 0 && !DispatchHolds(core.subscriber) ? core.self_.lock() : nullptr) {}
    // Counted down before the reference goes, which may end the object.
    ~Held() { --core_.holds_; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    const SocketCore& core_;
    std::shared_ptr<void> self_;
  };
  Held Hold() const { return Held(*this); }

  // StateChange(NewState, OldState) first, the state stored afterwards:
  // the value the handler leaves in NewState, unless the handler changed
  // the state or started an operation of its own. A handler that asks for
  // the very change being announced (of the same socket) is not told it
  // again, so a StateChange handler that always closes cannot recurse.
  void SetState(int32_t newState);

  // The platform's last error, reported as ReportSockError does; would-block
  // and no error give 0 and report nothing.
  int32_t RaiseSockError();
  // A platform error: the error pair is set, then Error; the result is
  // ErrNumber as the handler leaves it.
  int32_t ReportSockError(int32_t code);
  // The object's own conditions: the error pair stays as it is.
  void RaiseOwnError(int32_t code, const std::string& text);
  // RaiseSockError, and the silent close when the error is fatal and the
  // socket is still the one the failure happened on.
  Failure SockFailed();
  // The notices of a socket just made could not be asked for: Error(11005),
  // the error state, and the socket goes silently.
  void RegistrationFailed();
  // Received bytes cannot be kept, or memory for a read cannot be had:
  // Error(10055) as a platform error, fatal as a failed receive is.
  void NoBufferSpace();
  // Reports the error; a fatal one (ErrNumber left positive) closes, also
  // when a handler throws. True when it was fatal.
  bool FailWith(int32_t code);
  // Read-and-clear, each on its own.
  int32_t TakeLastErrorCode();
  std::string TakeLastErrorString();
  void ClearLastError();

  // Inline: each message asks, and most objects do not count.
  void CountBytes(int32_t amount, Direction direction) {
    if (useByteCounting) CountInto(direction == Direction::Sending ? bytesSent : bytesReceived, amount);
  }
  // A write notice: IsWriteAble, and SendReady when a send was cut short.
  void WriteNotice();

  // Makes a socket of the kind and family (the platform's WS_AF_INET or
  // WS_AF_INET6); an old one is announced (NewSocketHandle) and closed
  // silently first.
  Made NewSock(int socketFamily = win::WS_AF_INET);
  // NewSock's last steps for a socket made elsewhere (the object holds
  // none): stored, registered with the options, the error pair cleared, in
  // the kind's order.
  void TakeSocket(int32_t socket, int socketFamily);

  // The AddressFamily addition: kFamilyInet (the default, IPv4 alone),
  // kFamilyInet6 or kFamilyUnspec; another value is ignored. The resolver
  // follows it.
  void AddressFamily(int32_t family);
  // A host text that is an address of a family the object uses: dotted
  // IPv4 always, IPv6 (brackets allowed) unless the family is kFamilyInet.
  bool IsAddressText(const std::string& host) const;
  // What a bind listens on: IPv4 for kFamilyInet, else IPv6.
  int BindFamily() const { return addressFamily == kFamilyInet ? win::WS_AF_INET : win::WS_AF_INET6; }
  // Binds the socket just made for listening or receiving to every local
  // address of the bind family and the port; with kFamilyUnspec IPv4 peers
  // come in too. False with the platform's last error set.
  bool BindAny(int32_t port);
  // An address a socket of the object's can be handed: an IPv4 target of a
  // dual-stack socket as its mapped IPv6 form.
  SocketAddress TargetFor(const SocketAddress& target) const { return ForSocketFamily(target, socketFamily); }
  // The close every path of the object ends in: the object's own platform
  // steps, the state change to closedState, the fields reset (the
  // object's own with them), and DataUnRead when bytes were buffered.
  void CloseSock(bool Silent);
  void ForgetSocket();  // CloseSock's last steps
  // Keeps the socket as the object's: notices routed to it, counted as a
  // new socket for the guards.
  void AssignSocket(int32_t socket);
  bool OwnsSocket(int32_t socket) const {
    return socketHandle != -1 && socket == socketHandle && ending != Ending::Released;
  }
  // The object of the same kind that holds the socket, if any.
  const SocketCore* OwnerOf(int32_t socket) const;
  // Until the options object is made, every socket gets what a new
  // options object writes to it, as if the object had come with this one.
  void RegisterOptions(int32_t socket);
  // The options object, made at the first call.
  template <class Options>
  std::shared_ptr<Options> OptionsAs() const {
    return std::static_pointer_cast<Options>(MadeOptions());
  }
  bool HasOptions() const { return options_ != nullptr; }
  // The information object and the resolver, made at the first call; until
  // then each one's use of the session is held here.
  std::shared_ptr<nwWinsockInfo> Info() const;
  nwDNS& Resolver();
  // The received bytes' queue, made at the first use: a quiet object never
  // holds one. Inline: every receive asks for it.
  nwBuffer& Buffer() { return buffer_ ? *buffer_ : MakeBuffer(); }

  // The fields a message reads come first and together, right after the
  // end of the public object made with this one: a line or two rather than
  // one for each. Then the rest, from the widest to the narrowest, so that
  // none is padded: one of these lives beside every socket.
 private:
  std::unique_ptr<nwBuffer> buffer_;
  std::weak_ptr<void> self_;

 public:
  nwSubclass& subscriber;
  // Changes whenever socketHandle is assigned: the platform hands a closed
  // number to the next socket at once, so the number alone cannot tell a
  // procedure that its socket is still the one it began with.
  uint64_t sockId = 0;
  int32_t socketHandle = -1;

 private:
  mutable int32_t holds_ = 0;  // Held objects alive

 public:
  Boolean useBuffer = true;
  Boolean useByteCounting = false;
  Boolean isWriteAble = false;
  Boolean isReadAble = false;
  Ending ending = Ending::Open;
  // A send on the current socket was cut short (or would have blocked) and
  // SendReady is owed.
  bool sendCutShort = false;
  // The destructor runs without a shared_ptr to hold the object through its
  // last close, so handlers of that close may not start anything new.
  bool dying = false;
  bool started = false;  // whether this object's StartWinsock succeeded
  int32_t state;

  const SocketKind& kind;
  std::shared_ptr<nwDNS> resolver;  // empty until the first look-up
  RareText tag;
  RareText lastErrorString;
  // Counts public operations: a procedure that raised an event learns from
  // it that a handler started one of its own, also where no socket changes.
  uint64_t opSeq = 0;
  int32_t hwnd = 0;
  int32_t addressFamily = kFamilyInet;
  int socketFamily = win::WS_AF_INET;  // of the socket NewSock made last
  int32_t bytesReceived = 0;
  int32_t bytesSent = 0;
  int32_t lastErrorCode = 0;

 protected:
  // The platform side of a close, the object's Closed included; false when
  // a handler took the socket over meanwhile.
  virtual bool ReleaseSocket(bool Silent) = 0;
  // The platform close of the handle alone, without events.
  virtual void CloseHandle() = 0;
  // The object's own fields, once the close has announced its state.
  virtual void ResetFields() = 0;
  // StateChange, with the object's own state type.
  virtual void RaiseStateChange(int32_t& NewState, int32_t& OldState) = 0;
  // The object's events that the shared steps raise (asked for each time
  // rather than kept: every object would carry the references).
  virtual Events Raised() = 0;

 private:
  void Run(LifeStep step);
  nwBuffer& MakeBuffer();

  // The change whose StateChange is being raised (equal ends when none is).
  struct Change {
    int32_t to;
    int32_t from;
    uint64_t sock;
    bool operator==(const Change&) const = default;
  };
  std::shared_ptr<void> MadeOptions() const;

  Change announcing_;
  // Made at the first use (the getters are const).
  mutable std::shared_ptr<void> options_;
  mutable std::shared_ptr<nwWinsockInfo> winsockInfo_;
  // The handle the options object holds, while there is none: 0 before the
  // first socket, -1 after a close.
  int32_t optionsHandle_ = 0;
  mutable SessionUse infoUse_;
  SessionUse resolverUse_;
  // Past the information object's destruction step: from then on
  // WinsockInfo() is empty, also for the handlers of a later close.
  bool infoGone_ = false;
};

// The core of one public object type: the object whose events it raises,
// its StateChange with its own state type, and its options object typed.
template <class Object, class OptionsObject>
class SocketOf : public SocketCore {
 public:
  SocketOf(const SocketKind& ofKind, Object& object)
      : SocketCore(ofKind, object) {}

  std::shared_ptr<OptionsObject> Options() const { return OptionsAs<OptionsObject>(); }
  // For the kind's table. The handle is taken over as it stands: the
  // socket already has what the new object would write to it.
  static std::shared_ptr<void> MakeOptions(int32_t handle) {
    std::shared_ptr<OptionsObject> options = OptionsObject::New();
    options->ReuseProperties(false);
    options->RegisterForUse(handle);
    options->ReuseProperties(true);
    return options;
  }
  static void RegisterOptionsOf(void* options, int32_t socket) {
    static_cast<OptionsObject*>(options)->RegisterForUse(socket);
  }

  // The object is the subscriber, so no reference of its own is kept.
  Object& owner() const { return static_cast<Object&>(subscriber); }

 private:
  void RaiseStateChange(int32_t& NewState, int32_t& OldState) final {
    RaiseAs(owner().StateChange, NewState, OldState);
  }
  Events Raised() final { return {owner().Error, owner().NewSocketHandle, owner().DataUnRead, owner().SendReady}; }
  // What the handlers left in both parameters is read back.
  template <class State>
  static void RaiseAs(Event<State, State>& StateChange, int32_t& NewState, int32_t& OldState) {
    State n = static_cast<State>(NewState);
    State o = static_cast<State>(OldState);
    nw::Raise(StateChange, n, o);
    NewState = n;
    OldState = o;
  }
};

}  // namespace nw
