/*
 * Maps the socket options of a TCP object onto one table of platform options. Each enumerator of
 * Option is an index into kOptions, and the property getters and setters pass that index to the
 * OptionStore, which holds the socket handle. Listening and ReuseProperties go round the table.
 * Two free functions write from the same table to a bare socket, for code that has no
 * nwSocketOptions at hand.
 */
#include "norvane5/nwSocketOptions.h"

#include "core/OptionStore.h"
#include "core/SocketCommon.h"
#include "platform/win.h"
#include "tcp/TcpSocket.h"

namespace {

using nw::OptionForm;

constexpr int SocketLevel = win::WS_SOL_SOCKET;
// Used for the Listening query alone; the platform options in the table are all at socket level.
constexpr int TcpLevel = win::WS_IPPROTO_TCP;
// The TCP-level option the platform answers with "is the socket listening".
constexpr int ListeningOption = 2;

// In the order a newly registered socket gets them; AcceptQueue, the
// object's own setting, last.
enum Option : std::size_t {
  // The enumerators count from 0 and must stay in step with the rows of kOptions. A row added or
  // moved in one place but not the other makes every later property reach the wrong option.
  kReuseAddress,
  kLinger,
  kKeepAlive,
  kDontRoute,
  kReceiveBufferSize,
  kSendBufferSize,
  kReceiveTimeout,
  kSendTimeout,
  kTcpNoDelay,
  kUseLoopback,
  kOOBInline,
  // Its row has no platform level or name, so there is no socket option behind this index.
  kAcceptQueue,
};

// The two buffer sizes are crossed on purpose, and TcpNoDelay is the
// socket-level option 1: callers rely on both.
constexpr nw::OptionSpec kOptions[] = {
    {SocketLevel, win::WS_SO_REUSEADDR, OptionForm::Flag, 0},
    {SocketLevel, win::WS_SO_LINGER, OptionForm::Linger, 0},
    {SocketLevel, win::WS_SO_KEEPALIVE, OptionForm::Flag, 0},
    {SocketLevel, win::WS_SO_DONTROUTE, OptionForm::Flag, 0},
    {SocketLevel, win::WS_SO_SNDBUF, OptionForm::Number, 9898},
    {SocketLevel, win::WS_SO_RCVBUF, OptionForm::Number, 9898},
    {SocketLevel, win::WS_SO_RCVTIMEO, OptionForm::Number, 100},
    {SocketLevel, win::WS_SO_SNDTIMEO, OptionForm::Number, 100},
    {SocketLevel, win::WS_SO_DEBUG, OptionForm::Flag, nw::Boolean(true).Value()},
    {SocketLevel, win::WS_SO_USELOOPBACK, OptionForm::Flag, 0},
    {SocketLevel, win::WS_SO_OOBINLINE, OptionForm::Flag, 0},
    {0, 0, OptionForm::Setting, 3},
};

}  // namespace

void nw::TcpInitialOptions(int32_t socket) { OptionStore::WriteInitial(kOptions, socket); }

// ReleaseSock uses this when the object has no options object, and Linger(false) otherwise. Both
// go through the same table row.
void nw::TcpLingerOff(int32_t socket) { OptionStore::Write(kOptions[kLinger], socket, Boolean(false).Value()); }

std::shared_ptr<nwSocketOptions> nwSocketOptions::New() {
  return std::shared_ptr<nwSocketOptions>(new nwSocketOptions());
}

// The store is built over kOptions, which has static storage and so outlives it.
nwSocketOptions::nwSocketOptions() : store_(std::make_unique<nw::OptionStore>(kOptions)) {}

// Defined here, where OptionStore is a complete type, as destroying the unique_ptr requires.
nwSocketOptions::~nwSocketOptions() = default;

nw::Boolean nwSocketOptions::OOBInline() { return store_->Read(kOOBInline); }
// The store works in int32_t, so flag setters pass the Boolean's number and the getters turn the
// number read back into a Boolean.
void nwSocketOptions::OOBInline(nw::Boolean value) { store_->Assign(kOOBInline, value.Value()); }
nw::Boolean nwSocketOptions::UseLoopback() { return store_->Read(kUseLoopback); }
void nwSocketOptions::UseLoopback(nw::Boolean value) { store_->Assign(kUseLoopback, value.Value()); }
nw::Boolean nwSocketOptions::ReuseProperties() { return store_->ReuseProperties(); }
void nwSocketOptions::ReuseProperties(nw::Boolean value) { store_->ReuseProperties(value); }
nw::Boolean nwSocketOptions::ReuseAddress() { return store_->Read(kReuseAddress); }
void nwSocketOptions::ReuseAddress(nw::Boolean value) { store_->Assign(kReuseAddress, value.Value()); }
// Asks the platform about the registered socket directly, with no table row and no setter.
nw::Boolean nwSocketOptions::Listening() { return nw::ReadFlag(store_->Handle(), TcpLevel, ListeningOption); }
nw::Boolean nwSocketOptions::Linger() { return store_->Read(kLinger); }
// The graceful close calls this with false. wsClose on a connected socket leaves that call out, so
// the caller's own choice decides how the connection ends.
void nwSocketOptions::Linger(nw::Boolean value) { store_->Assign(kLinger, value.Value()); }
nw::Boolean nwSocketOptions::KeepAlive() { return store_->Read(kKeepAlive); }
void nwSocketOptions::KeepAlive(nw::Boolean value) { store_->Assign(kKeepAlive, value.Value()); }
int32_t nwSocketOptions::AcceptQueue() { return store_->Read(kAcceptQueue); }
// Anything below 1 is assigned as 0: -5 becomes 0, while 1 and 7 stay as they are.
void nwSocketOptions::AcceptQueue(int32_t value) { store_->Assign(kAcceptQueue, value < 1 ? 0 : value); }
nw::Boolean nwSocketOptions::DontRoute() { return store_->Read(kDontRoute); }
void nwSocketOptions::DontRoute(nw::Boolean value) { store_->Assign(kDontRoute, value.Value()); }
int32_t nwSocketOptions::ReceiveBufferSize() { return store_->Read(kReceiveBufferSize); }
// Through the crossed rows, ReceiveBufferSize(4096) assigns 4096 to SO_SNDBUF; the getter uses the
// same row, so the pair agrees with itself.
void nwSocketOptions::ReceiveBufferSize(int32_t value) { store_->Assign(kReceiveBufferSize, value); }
int32_t nwSocketOptions::SendBufferSize() { return store_->Read(kSendBufferSize); }
void nwSocketOptions::SendBufferSize(int32_t value) { store_->Assign(kSendBufferSize, value); }
int32_t nwSocketOptions::ReceiveTimeout() { return store_->Read(kReceiveTimeout); }
void nwSocketOptions::ReceiveTimeout(int32_t value) { store_->Assign(kReceiveTimeout, value); }
int32_t nwSocketOptions::SendTimeout() { return store_->Read(kSendTimeout); }
void nwSocketOptions::SendTimeout(int32_t value) { store_->Assign(kSendTimeout, value); }
nw::Boolean nwSocketOptions::TcpNoDelay() { return store_->Read(kTcpNoDelay); }
void nwSocketOptions::TcpNoDelay(nw::Boolean value) { store_->Assign(kTcpNoDelay, value.Value()); }
int32_t nwSocketOptions::Handle() { return store_->Handle(); }
void nwSocketOptions::RegisterForUse(int32_t lSocket) { store_->RegisterForUse(lSocket); }
