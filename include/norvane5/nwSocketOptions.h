// The socket options a caller wants on a TCP socket, applied to the one
// socket the object is registered with. An nwTCP owns one and registers
// each new socket with it, so options set before a connect or a bind reach
// the socket that operation makes.
//
// Assigning an option stores it and always writes it to the registered
// socket (a failed write is silent and the value is kept for later); a
// Boolean is written as 1 only when it is exactly True (-1), so an assigned
// 1 is stored as 1 but written as 0. Reading an option asks the socket, not
// the stored value: on/off options give the platform's 1 or 0 (0 when the
// read fails), Linger gives True or False, numbers give the value or 0.
// The level and option numbers are the Winsock ones and are kept as they
// have always been, oddities included: ReceiveBufferSize works on the send
// buffer and SendBufferSize on the receive buffer, TcpNoDelay on the
// socket-level option 1 (debug), Listening on the TCP-level option 2.
//
// Registration: Handle is 0 before the first socket, the socket while one
// is registered (it stays after that socket is closed until the next one),
// -1 after RegisterForUse(-1) and in destruction. Registering a new socket
// re-applies every stored option to it when ReuseProperties is exactly
// True; registering the same handle again does nothing. The object never
// closes a socket and reports no errors.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"

#include <cstdint>
#include <memory>

namespace nw {
class OptionStore;
}

class NW_EXPORT nwSocketOptions {
 public:
  static std::shared_ptr<nwSocketOptions> New();
  ~nwSocketOptions();
  nwSocketOptions(const nwSocketOptions&) = delete;
  nwSocketOptions& operator=(const nwSocketOptions&) = delete;

  nw::Boolean OOBInline();
  void OOBInline(nw::Boolean value);
  nw::Boolean UseLoopback();
  void UseLoopback(nw::Boolean value);
  nw::Boolean ReuseProperties();
  void ReuseProperties(nw::Boolean value);
  nw::Boolean ReuseAddress();
  void ReuseAddress(nw::Boolean value);
  nw::Boolean Listening();
  nw::Boolean Linger();
  void Linger(nw::Boolean value);
  nw::Boolean KeepAlive();
  void KeepAlive(nw::Boolean value);
  int32_t AcceptQueue();
  void AcceptQueue(int32_t value);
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
  nw::Boolean TcpNoDelay();
  void TcpNoDelay(nw::Boolean value);
  int32_t Handle();

  void RegisterForUse(int32_t lSocket);

 private:
  nwSocketOptions();

  std::unique_ptr<nw::OptionStore> store_;
};
