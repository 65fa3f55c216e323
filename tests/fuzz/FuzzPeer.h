// What the fuzz targets that talk to a real nwTCP share: a pump of the
// library's loop with a short deadline, and a loopback listener for the
// scripted peer.
#pragma once

#include "norvane5/MessageLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace nwfuzz {

using Clock = std::chrono::steady_clock;

// Pumps the library's loop until done() or about a second has passed,
// waking for the library's messages and for `also` (the proxy's socket).
inline bool PumpUntil(const std::function<bool()>& done, int also = -1) {
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  nw::DispatchPending();
  while (!done()) {
    if (Clock::now() > deadline) return false;
    pollfd p[2] = {{nw::MessageLoopFd(), POLLIN, 0}, {also, POLLIN, 0}};
    ::poll(p, also >= 0 ? 2 : 1, 1);
    nw::DispatchPending();
  }
  return true;
}

inline int Listener(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace nwfuzz
