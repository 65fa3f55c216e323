// Forged ICMP answers for the echo tests: a sniffer that sees our echo
// requests on loopback, and whole IPv4 packets built to be sent through a
// raw IPPROTO_RAW socket as if from another host. Root inside the test
// namespace only.
#pragma once

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace nwtest {

inline uint16_t IcmpChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 2) sum += (data[i] << 8) | (i + 1 < length ? data[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The ICMP message `icmp` (its checksum filled in) from `from` to 127.0.0.1.
inline std::vector<uint8_t> Forged(uint32_t from, uint8_t ttl, std::vector<uint8_t> icmp) {
  icmp[2] = icmp[3] = 0;
  const uint16_t sum = IcmpChecksum(icmp.data(), icmp.size());
  icmp[2] = static_cast<uint8_t>(sum >> 8);
  icmp[3] = static_cast<uint8_t>(sum);
  std::vector<uint8_t> packet(20 + icmp.size(), 0);
  packet[0] = 0x45;
  packet[8] = ttl;
  packet[9] = IPPROTO_ICMP;
  std::memcpy(&packet[12], &from, 4);
  const uint32_t to = ::inet_addr("127.0.0.1");
  std::memcpy(&packet[16], &to, 4);
  std::copy(icmp.begin(), icmp.end(), packet.begin() + 20);
  return packet;
}

// An echo message of `type` with the identifier and sequence of idSeq.
inline std::vector<uint8_t> EchoMessage(uint8_t type, const uint8_t idSeq[4], const std::string& data) {
  std::vector<uint8_t> m = {type, 0, 0, 0, idSeq[0], idSeq[1], idSeq[2], idSeq[3]};
  m.resize(8 + data.size());
  std::copy(data.begin(), data.end(), m.begin() + 8);
  return m;
}

// Sees the echo requests on loopback and sends forged packets.
class EchoForger {
 public:
  EchoForger()
      : sniffer_(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP))),
        forger_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW)) {
    sockaddr_ll lo{};
    lo.sll_family = AF_PACKET;
    lo.sll_protocol = htons(ETH_P_IP);
    lo.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    // Only echo requests are kept: under the rest of a test run's loopback
    // traffic the sniffer's queue would otherwise fill and drop ours.
    sock_filter onlyRequests[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),          // the IP protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_ICMP, 0, 3),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),         // the IP header's length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),          // the ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 8, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(onlyRequests)), onlyRequests};
    bound_ = sniffer_ >= 0 &&
             ::setsockopt(sniffer_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0 &&
             ::bind(sniffer_, reinterpret_cast<sockaddr*>(&lo), sizeof lo) == 0;
  }
  ~EchoForger() {
    if (sniffer_ >= 0) ::close(sniffer_);
    if (forger_ >= 0) ::close(forger_);
  }
  EchoForger(const EchoForger&) = delete;
  EchoForger& operator=(const EchoForger&) = delete;

  bool Ready() const { return bound_ && forger_ >= 0; }

  // The next echo request to `to` carrying exactly `data`, as its ICMP
  // message; nothing within the limit.
  std::optional<std::vector<uint8_t>> NextRequest(uint32_t to, const std::string& data,
                                                   std::chrono::milliseconds limit) {
    std::array<uint8_t, 2048> p;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{sniffer_, POLLIN, 0};
      if (::poll(&ready, 1, 100) != 1) continue;
      const ssize_t n = ::recv(sniffer_, p.data(), p.size(), 0);
      if (n < 28 || (p[0] >> 4) != 4) continue;
      const size_t header = (p[0] & 0x0F) * 4u;
      if (static_cast<size_t>(n) != header + 8 + data.size() || p[9] != IPPROTO_ICMP || p[header] != 8) continue;
      if (std::memcmp(&p[16], &to, 4) != 0 || std::memcmp(&p[header + 8], data.data(), data.size()) != 0) continue;
      lastHeader_.assign(p.begin(), p.begin() + header);
      return std::vector<uint8_t>(p.begin() + header, p.begin() + n);
    }
    return std::nullopt;
  }
  // The IP header of the request NextRequest found last.
  const std::vector<uint8_t>& LastHeader() const { return lastHeader_; }

  bool Send(const std::vector<uint8_t>& packet) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    return ::sendto(forger_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0;
  }

 private:
  int sniffer_;
  int forger_;
  bool bound_ = false;
  std::vector<uint8_t> lastHeader_;
};

}  // namespace nwtest
