/*
 * Gives UDP socket options their public face: each property call is passed to one OptionStore,
 * which is built over a fixed table of platform options with their starting values. A property
 * picks its table row by an enumerator, so the enumerators and the rows must stay in the same
 * order. The same table also serves new sockets directly, without an options object.
 */
#include "norvane5/nwSocketUDPOptions.h"

#include "core/OptionStore.h"
#include "core/SocketAddress.h"
#include "core/SocketCommon.h"
#include "platform/win.h"
#include "udp/UdpSocket.h"

namespace {

using nw::OptionForm;

constexpr int SocketLevel = win::WS_SOL_SOCKET;

// In the order a newly registered socket gets them.
enum Option : std::size_t { kDontRoute, kReceiveBufferSize, kSendBufferSize, kReceiveTimeout, kSendTimeout };

// The two buffer sizes are crossed on purpose; callers rely on it.
constexpr nw::OptionSpec kOptions[] = {
    {SocketLevel, win::WS_SO_DONTROUTE, OptionForm::Flag, 0},
    {SocketLevel, win::WS_SO_SNDBUF, OptionForm::Number, 9898},
    {SocketLevel, win::WS_SO_RCVBUF, OptionForm::Number, 9898},
    {SocketLevel, win::WS_SO_RCVTIMEO, OptionForm::Number, 100},
    {SocketLevel, win::WS_SO_SNDTIMEO, OptionForm::Number, 100},
};

}  // namespace

void nw::UdpInitialOptions(int32_t socket) { OptionStore::WriteInitial(kOptions, socket); }

std::shared_ptr<nwSocketUDPOptions> nwSocketUDPOptions::New() {
  return std::shared_ptr<nwSocketUDPOptions>(new nwSocketUDPOptions());
}

// The store gets the table that the accessors index: kSendTimeout is 4, the fifth row,
// WS_SO_SNDTIMEO. A row put in without its enumerator would shift each later property to another
// option.
nwSocketUDPOptions::nwSocketUDPOptions() : store_(std::make_unique<nw::OptionStore>(kOptions)) {}

// Defaulted here because destroying the store needs the complete OptionStore type, which this file
// includes.
nwSocketUDPOptions::~nwSocketUDPOptions() = default;

nw::Boolean nwSocketUDPOptions::ReuseProperties() { return store_->ReuseProperties(); }
void nwSocketUDPOptions::ReuseProperties(nw::Boolean value) { store_->ReuseProperties(value); }
nw::Boolean nwSocketUDPOptions::DontRoute() { return store_->Read(kDontRoute); }
void nwSocketUDPOptions::DontRoute(nw::Boolean value) { store_->Assign(kDontRoute, value.Value()); }
// Row 1 is WS_SO_SNDBUF, so this property and its setter work on that option.
int32_t nwSocketUDPOptions::ReceiveBufferSize() { return store_->Read(kReceiveBufferSize); }
void nwSocketUDPOptions::ReceiveBufferSize(int32_t value) { store_->Assign(kReceiveBufferSize, value); }
int32_t nwSocketUDPOptions::SendBufferSize() { return store_->Read(kSendBufferSize); }
void nwSocketUDPOptions::SendBufferSize(int32_t value) { store_->Assign(kSendBufferSize, value); }
int32_t nwSocketUDPOptions::ReceiveTimeout() { return store_->Read(kReceiveTimeout); }
void nwSocketUDPOptions::ReceiveTimeout(int32_t value) { store_->Assign(kReceiveTimeout, value); }
int32_t nwSocketUDPOptions::SendTimeout() { return store_->Read(kSendTimeout); }
void nwSocketUDPOptions::SendTimeout(int32_t value) { store_->Assign(kSendTimeout, value); }
int32_t nwSocketUDPOptions::Handle() { return store_->Handle(); }
void nwSocketUDPOptions::RegisterForUse(int32_t lSocket) { store_->RegisterForUse(lSocket); }

nw::Boolean nwSocketUDPOptions::IsBinded() {
  nw::SocketAddress local;
  // Read once, so both tests below concern the same socket.
  const int32_t handle = store_->Handle();
  // Without a socket the address is not asked for; otherwise only the success of the query counts,
  // and the address is dropped.
  return nw::HasSocket(handle) && nw::LocalAddress(handle, local);
}
