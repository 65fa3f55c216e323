// The socket options a caller wants on a TCP socket, applied to the one
// socket the object is registered with. An nwTCP owns one and registers
// each new socket with it, so options set before a connect or a bind reach
// the socket that operation makes.
#pragma once

#include "norvane5/Boolean.h"

#include <cstdint>
#include <memory>

class nwSocketOptions {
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
  // (private state: owned by the options code)
};
