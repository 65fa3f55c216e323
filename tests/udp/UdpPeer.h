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

// ip:port as a socket address of ip's family (IPv6 when it has a colon).
struct PeerAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

inline PeerAddress Address(const char* ip, uint16_t port) {
  PeerAddress out;
  if (std::string(ip).find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, ip, &a->sin6_addr);
    out.length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a->sin_addr);
    out.length = sizeof *a;
  }
  return out;
}

// A plain non-blocking datagram socket bound to ip:port (port 0: any), of
// ip's family.
class Peer {
 public:
  explicit Peer(const char* ip = "127.0.0.1", uint16_t port = 0) {
    const PeerAddress a = Address(ip, port);
    fd_ = Fd(::socket(a.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::bind(fd_.get(), a.get(), a.length) != 0) fd_.Close();
  }
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  // The port is at the same place in both families' addresses.
  uint16_t Port() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  }
  std::string PortText() const { return std::to_string(Port()); }

  bool SendTo(const std::string& data, uint16_t port, const char* ip = "127.0.0.1") const {
    const PeerAddress a = Address(ip, port);
    return ::sendto(fd_.get(), data.data(), data.size(), 0, a.get(), a.length) ==
           static_cast<ssize_t>(data.size());
  }
  bool SendTo(const std::string& data, const std::string& port, const char* ip = "127.0.0.1") const {
    return SendTo(data, static_cast<uint16_t>(std::stoi(port)), ip);
  }

  // Pumps the library's loop until a datagram comes; false after the limit.
  bool Receive(std::string& data, std::string* fromIp = nullptr, uint16_t* fromPort = nullptr,
               std::chrono::milliseconds limit = 10s) const {
    char buffer[65536];
    sockaddr_storage from{};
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
    char ip[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, ip, sizeof ip);
    else
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, ip, sizeof ip);
    if (fromIp != nullptr) *fromIp = ip;
    if (fromPort != nullptr) *fromPort = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
    return true;
  }

 private:
  Fd fd_;
};

}  // namespace nwtest
