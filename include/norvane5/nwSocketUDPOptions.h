// The socket options a caller wants on a UDP socket, applied to the one
// socket the object is registered with. An nwUDP owns one and registers
// each new socket with it, so options set before a wsBind or the first
// send reach the socket that operation makes. The smaller sibling of
// nwSocketOptions: routing, the two buffer sizes and the two time-outs.
//
// Assigning an option stores it and always writes it to the registered
// socket (a failed write is silent and the value is kept for later);
// DontRoute is written as 1 only when it is exactly True (-1), so an
// assigned 1 is stored as 1 but written as 0. Reading an option asks the
// socket, not the stored value: DontRoute gives the platform's 1 or 0,
// numbers the value; a failed read (no socket) gives 0. The level and
// option numbers are the Winsock ones and are kept as they have always
// been: ReceiveBufferSize works on the send buffer (0x1001) and
// SendBufferSize on the receive buffer (0x1002). Linux doubles a buffer
// size it is given and reads back the doubled value.
//
// Registration: Handle is 0 before the first socket, the registered socket
// afterwards, -1 after RegisterForUse(-1) (the owning nwUDP registers -1
// whenever it closes its socket) and in destruction. Registering a new
// socket re-applies every stored option to it when ReuseProperties is
// exactly True, in the order DontRoute, ReceiveBufferSize, SendBufferSize,
// ReceiveTimeout, SendTimeout; registering the same handle again does
// nothing. IsBinded is True while the platform reports a local address for
// Handle: after nwUDP.wsBind, or after the first send of an unbound socket.
// The object never closes a socket and reports no errors.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"

#include <cstdint>
#include <memory>

namespace nw {
class OptionStore;
}

class NW_EXPORT nwSocketUDPOptions {
 public:
  static std::shared_ptr<nwSocketUDPOptions> New();
  ~nwSocketUDPOptions();
  nwSocketUDPOptions(const nwSocketUDPOptions&) = delete;
  nwSocketUDPOptions& operator=(const nwSocketUDPOptions&) = delete;

  nw::Boolean ReuseProperties();
  void ReuseProperties(nw::Boolean value);
  nw::Boolean DontRoute();
  void DontRoute(nw::Boolean value);
  int32_t ReceiveBufferSize();
  void ReceiveBufferSize(int32_t value);
  int32_t SendBufferSize();
  void SendBufferSize(int32_t value);
  int32_t ReceiveTimeout();
  void ReceiveTimeout(int32_t value);
  int32_t SendTimeout();
  void SendTimeout(int32_t value);
  int32_t Handle();
  void RegisterForUse(int32_t lSocket);
  nw::Boolean IsBinded();

 private:
  nwSocketUDPOptions();

  std::unique_ptr<nw::OptionStore> store_;
};
