// A plain POSIX datagram peer on loopback for the tests of the UDP object
// and of what sends through it.
#pragma once

#include "support/Fd.h"
#include "support/Pump.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace nwtest {

using namespace std::chrono_literals;

inline sockaddr_in Address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A plain non-blocking datagram socket bound to ip:port (port 0: any).
class Peer {
 public:
  explicit Peer(const char* ip = "127.0.0.1", uint16_t port = 0)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    const sockaddr_in a = Address(ip, port);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fd_.Close();
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  std::string PortText() const { return std::to_string(Port()); }

  bool SendTo(const std::string& data, uint16_t port, const char* ip = "127.0.0.1") const {
    const sockaddr_in a = Address(ip, port);
    return ::sendto(fd_.get(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }
  bool SendTo(const std::string& data, const std::string& port, const char* ip = "127.0.0.1") const {
    return SendTo(data, static_cast<uint16_t>(std::stoi(port)), ip);
  }

  // Pumps the library's loop until a datagram comes; false after the limit.
  bool Receive(std::string& data, std::string* fromIp = nullptr, uint16_t* fromPort = nullptr,
               std::chrono::milliseconds limit = 10s) const {
    char buffer[65536];
    sockaddr_in from{};
    ssize_t n = -1;
    PumpUntil(
        [&] {
          socklen_t len = sizeof from;
          n = ::recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
          return n >= 0;
        },
        limit);
    if (n < 0) return false;
    data.assign(buffer, static_cast<std::size_t>(n));
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    if (fromIp != nullptr) *fromIp = ip;
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
    return true;
  }

 private:
  Fd fd_;
};

}  // namespace nwtest
