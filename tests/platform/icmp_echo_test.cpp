// The ICMP helper against the test namespace's loopback: echo replies,
// the black hole, real ICMP error reports from the namespace's reject rules,
// the request's TTL on the wire, both kinds of socket (the raw one in a
// child process whose group the namespace's ping_group_range leaves out),
// a process that may use neither, and another program pinging meanwhile.

#include "platform/icmp.h"
#include "support/ForgedEcho.h"
#include "support/IcmpIdentity.h"
#include "support/Pump.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

uint32_t Addr(const std::string& text) { return ::inet_addr(text.c_str()); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

int DefaultTtl() {
  std::ifstream in("/proc/sys/net/ipv4/ip_default_ttl");
  int ttl = 0;
  in >> ttl;
  return ttl;
}

// One echo and what came back, as text for comparing across processes.
struct Echoed {
  uint32_t replies = 0;
  int error = 0;
  win::ICMP_ECHO_REPLY reply{};
  std::string data;
  int64_t ms = 0;

  std::string Summary() const {
    std::ostringstream out;
    in_addr a{reply.Address};
    out << "replies " << replies;
    if (replies == 0) {
      out << " error " << error;
    } else {
      out << " from " << ::inet_ntoa(a) << " status " << reply.Status << " ttl " << int(reply.Options.Ttl) << " data '"
          << data << "'";
    }
    return out.str();
  }
};

Echoed EchoOn(win::HANDLE handle, const std::string& to, const std::string& data = "Ping", uint8_t ttl = 255,
              uint32_t replySize = 358, uint32_t timeoutMs = 500) {
  std::vector<uint8_t> buffer(std::max<uint32_t>(replySize, 1), 0xAB);
  win::IP_OPTION_INFORMATION options{};
  options.Ttl = ttl;
  Echoed e;
  const auto start = Clock::now();
  e.replies = win::IcmpSendEcho(handle, Addr(to), data.data(), static_cast<uint32_t>(data.size()), &options,
                                buffer.data(), replySize, timeoutMs);
  e.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  e.error = win::WSAGetLastError();
  if (e.replies != 0) {
    std::memcpy(&e.reply, buffer.data(), sizeof e.reply);
    e.data.assign(reinterpret_cast<const char*>(buffer.data()) + e.reply.Data, e.reply.DataSize);
  }
  return e;
}

Echoed EchoOnce(const std::string& to, const std::string& data = "Ping", uint8_t ttl = 255, uint32_t timeoutMs = 500) {
  const win::HANDLE handle = win::IcmpCreateFile();
  Echoed e = EchoOn(handle, to, data, ttl, 358, timeoutMs);
  win::IcmpCloseHandle(handle);
  return e;
}

class IcmpEcho : public ::testing::Test {
 protected:
  void SetUp() override { NW_REQUIRE_TEST_NAMESPACE(); }
};

TEST_F(IcmpEcho, LoopbackRepliesWithTheDataSent) {
  const std::string payloads[] = {"Ping", "A", std::string("zero\0inside", 11), std::string(1000, 'x')};
  for (const std::string& data : payloads) {
    const Echoed e = EchoOnce("127.0.0.1", data);
    ASSERT_EQ(e.replies, 1u) << "error " << e.error << " for " << data.size() << " bytes";
    EXPECT_EQ(e.reply.Address, Addr("127.0.0.1"));
    EXPECT_EQ(e.reply.Status, win::IP_SUCCESS);
    EXPECT_EQ(e.reply.Data, sizeof(win::ICMP_ECHO_REPLY));
    const size_t room = 358 - sizeof(win::ICMP_ECHO_REPLY);
    EXPECT_EQ(e.data, data.substr(0, room)) << "the data, cut to what the record holds";
    EXPECT_EQ(e.reply.Options.Ttl, DefaultTtl());
    EXPECT_LT(e.reply.RoundTripTime, 500u);
  }
}

TEST_F(IcmpEcho, AnyLoopbackAddressAnswersFromItself) {
  const Echoed e = EchoOnce("127.0.1.10");
  ASSERT_EQ(e.replies, 1u);
  EXPECT_EQ(e.reply.Address, Addr("127.0.1.10"));
}

TEST_F(IcmpEcho, ReplyDataCutToTheBuffer) {
  const win::HANDLE handle = win::IcmpCreateFile();
  std::vector<uint8_t> buffer(40, 0xAB);
  win::IP_OPTION_INFORMATION options{};
  ASSERT_EQ(win::IcmpSendEcho(handle, Addr("127.0.0.1"), "Ping", 4, &options, buffer.data(), 30, 500), 1u);
  win::ICMP_ECHO_REPLY reply;
  std::memcpy(&reply, buffer.data(), sizeof reply);
  EXPECT_EQ(reply.DataSize, 2);
  EXPECT_EQ(std::string(buffer.begin() + 28, buffer.begin() + 30), "Pi");
  for (size_t i = 30; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAB) << "byte " << i << " written";
  win::IcmpCloseHandle(handle);
}

TEST_F(IcmpEcho, BlackHoleTimesOut) {
  const Echoed e = EchoOnce(Env("NW_TEST_BLACKHOLE"));
  EXPECT_EQ(e.replies, 0u);
  EXPECT_EQ(e.error, static_cast<int>(win::IP_REQ_TIMED_OUT));
  EXPECT_GE(e.ms, 450);
}

struct Rejected {
  const char* variable;
  uint32_t status;
};

TEST_F(IcmpEcho, ErrorReportsGiveTheirStatus) {
  const Rejected table[] = {
      {"NW_TEST_UNREACHABLE_HOST", win::IP_DEST_HOST_UNREACHABLE},
      {"NW_TEST_UNREACHABLE_NET", win::IP_DEST_NET_UNREACHABLE},
      {"NW_TEST_UNREACHABLE_PROTOCOL", win::IP_DEST_PROT_UNREACHABLE},
      {"NW_TEST_PROHIBITED", win::IP_DEST_HOST_UNREACHABLE},
  };
  for (const Rejected& r : table) {
    const std::string address = Env(r.variable);
    ASSERT_FALSE(address.empty()) << r.variable << " is not set";
    const Echoed e = EchoOnce(address);
    ASSERT_EQ(e.replies, 1u) << r.variable << ": error " << e.error;
    EXPECT_EQ(e.reply.Status, r.status) << r.variable;
    EXPECT_EQ(e.reply.Address, Addr(address)) << r.variable << ": the reporting host";
    EXPECT_EQ(e.reply.DataSize, 0) << r.variable;
    EXPECT_EQ(e.reply.Options.Ttl, DefaultTtl()) << r.variable << ": the report's own TTL";
  }
}

// One hop away (the run's router namespace): TTL 1 expires at the router,
// a larger one is forwarded into nothing.
TEST_F(IcmpEcho, TtlExpiresOnTheWay) {
  const std::string router = Env("NW_TEST_ROUTER");
  const std::string beyond = Env("NW_TEST_BEYOND_ROUTER");
  if (router.empty() || beyond.empty()) GTEST_SKIP() << "the test run has no router namespace";
  const Echoed expired = EchoOnce(beyond, "Ping", 1);
  ASSERT_EQ(expired.replies, 1u) << "error " << expired.error;
  EXPECT_EQ(expired.reply.Status, win::IP_TTL_EXPIRED_TRANSIT);
  EXPECT_EQ(expired.reply.Address, Addr(router));
  const Echoed forwarded = EchoOnce(beyond, "Ping", 64);
  EXPECT_EQ(forwarded.replies, 0u);
  EXPECT_EQ(forwarded.error, static_cast<int>(win::IP_REQ_TIMED_OUT));
}

TEST_F(IcmpEcho, RefusesWhatItCannotDo) {
  const win::HANDLE handle = win::IcmpCreateFile();
  ASSERT_NE(handle, win::INVALID_HANDLE_VALUE);
  ASSERT_NE(handle, 0);
  std::vector<uint8_t> buffer(358);
  struct Refusal {
    const char* what;
    win::HANDLE handle;
    uint32_t size;
    uint32_t replySize;
    uint32_t error;
  };
  const std::string big(win::kMaxEchoData + 1, 'b');
  const Refusal table[] = {
      {"no such handle", handle + 1000, 4, 358, win::IP_GENERAL_FAILURE},
      {"a record that does not fit", handle, 4, 27, win::IP_BUF_TOO_SMALL},
      {"more data than a packet holds", handle, win::kMaxEchoData + 1, 358, win::IP_PACKET_TOO_BIG},
  };
  for (const Refusal& r : table) {
    EXPECT_EQ(
        win::IcmpSendEcho(r.handle, Addr("127.0.0.1"), big.data(), r.size, nullptr, buffer.data(), r.replySize, 500),
        0u)
        << r.what;
    EXPECT_EQ(win::WSAGetLastError(), static_cast<int>(r.error)) << r.what;
  }
  EXPECT_EQ(EchoOn(handle, "127.0.0.1", std::string(win::kMaxEchoData, 'm')).replies, 1u) << "the largest echo";
  EXPECT_TRUE(win::IcmpCloseHandle(handle));
  EXPECT_FALSE(win::IcmpCloseHandle(handle));
  EXPECT_EQ(EchoOn(handle, "127.0.0.1").replies, 0u) << "a closed handle";
  const win::HANDLE next = win::IcmpCreateFile();
  EXPECT_GT(next, handle) << "handles are never reused";
  win::IcmpCloseHandle(next);
}

// A raw socket sees the echo requests arriving at loopback with their IP
// headers: the request's TTL and TOS as they went out.
TEST_F(IcmpEcho, RequestCarriesItsTtl) {
  const int sniffer = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  ASSERT_GE(sniffer, 0);
  auto sentTtl = [&](uint8_t ttl, const std::string& marker) {
    EXPECT_EQ(EchoOnce("127.0.0.1", marker, ttl).replies, 1u);
    std::array<uint8_t, 2048> packet;
    for (;;) {
      pollfd ready{sniffer, POLLIN, 0};
      if (::poll(&ready, 1, 1000) != 1) return -1;
      const ssize_t n = ::recv(sniffer, packet.data(), packet.size(), 0);
      const size_t header = (packet[0] & 0x0F) * 4u;
      if (n < 0 || static_cast<size_t>(n) < header + 8 + marker.size()) continue;
      if (packet[header] == 8 && std::memcmp(&packet[header + 8], marker.data(), marker.size()) == 0)
        return int(packet[8]);
    }
  };
  EXPECT_EQ(sentTtl(17, "ttl seventeen"), 17);
  EXPECT_EQ(sentTtl(255, "ttl full"), 255);
  EXPECT_EQ(sentTtl(0, "ttl zero"), DefaultTtl()) << "0 sends the default";
  ::close(sniffer);
}

using nwtest::Icmp;
using nwtest::InChildWith;

std::string ExpectedSummary(const std::string& to, uint32_t status, const std::string& data) {
  Echoed e;
  e.replies = 1;
  e.reply.Address = Addr(to);
  e.reply.Status = status;
  e.reply.Options.Ttl = static_cast<uint8_t>(DefaultTtl());
  e.data = data;
  return e.Summary();
}

TEST_F(IcmpEcho, RawSocketWhereDatagramSocketsAreRefused) {
  const std::string host = Env("NW_TEST_UNREACHABLE_HOST");
  const std::string blackhole = Env("NW_TEST_BLACKHOLE");
  const std::string out = InChildWith(Icmp::RawOnly, [&] {
    if (::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP) >= 0) return std::string("datagram ICMP socket allowed");
    const win::HANDLE handle = win::IcmpCreateFile();
    std::string lines;
    lines += EchoOn(handle, "127.0.0.1", "raw ping").Summary() + "\n";
    lines += EchoOn(handle, host).Summary() + "\n";
    lines += EchoOn(handle, blackhole).Summary() + "\n";
    lines += EchoOn(handle, "127.0.0.1", "again").Summary() + "\n";
    win::IcmpCloseHandle(handle);
    return lines;
  });
  std::ostringstream timedOut;
  timedOut << "replies 0 error " << win::IP_REQ_TIMED_OUT;
  EXPECT_EQ(out, ExpectedSummary("127.0.0.1", win::IP_SUCCESS, "raw ping") + "\n" +
                     ExpectedSummary(host, win::IP_DEST_HOST_UNREACHABLE, "") + "\n" + timedOut.str() + "\n" +
                     ExpectedSummary("127.0.0.1", win::IP_SUCCESS, "again") + "\n");
}

TEST_F(IcmpEcho, NeitherKindOfSocketAllowed) {
  const std::string out = InChildWith(Icmp::None, [] {
    const win::HANDLE handle = win::IcmpCreateFile();
    std::ostringstream line;
    line << "handle " << handle << " error " << win::WSAGetLastError() << ", " << EchoOn(handle, "127.0.0.1").Summary();
    return line.str();
  });
  std::ostringstream expected;
  expected << "handle -1 error " << win::WSAEACCES << ", replies 0 error " << win::IP_GENERAL_FAILURE;
  EXPECT_EQ(out, expected.str());
}

// Another program pings the same host with the same data from its own
// datagram ICMP socket while our echoes run: each side gets exactly the
// replies to its own requests. Under a raw socket (the child process) ours
// sees the other's replies too and must pass them by. The other program's
// socket is made by the caller (before a child takes its identity).
int OtherProgramSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP); }

void PingAlongside(int fd, const std::function<void()>& ourEchoes, std::string* trouble) {
  std::atomic<bool> stop{false};
  std::thread other([&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Addr("127.0.0.1");
    std::set<uint16_t> sent;
    int got = 0;
    for (uint16_t seq = 1; !stop; ++seq) {
      uint8_t request[12] = {8,   0,   0,   0,  0, 0, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                             'P', 'i', 'n', 'g'};
      if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) break;
      sent.insert(seq);
      uint8_t reply[64];
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 1000) != 1) {
        *trouble = "the other program missed a reply";
        break;
      }
      const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
      const uint16_t replySeq = static_cast<uint16_t>(reply[6] << 8 | reply[7]);
      if (n != 12 || reply[0] != 0 || replySeq != seq) {
        *trouble = "the other program got a reply not its own";
        break;
      }
      ++got;
    }
    if (trouble->empty() && got == 0) *trouble = "the other program never pinged";
  });
  ourEchoes();
  stop = true;
  other.join();
}

// 200 echoes of ours while the other program pings: what went wrong, and
// how many of ours were answered.
std::string OursAlongside(int otherFd) {
  std::string trouble;
  int ours = 0;
  PingAlongside(
      otherFd,
      [&] {
        const win::HANDLE handle = win::IcmpCreateFile();
        for (int i = 0; i < 200; ++i) ours += EchoOn(handle, "127.0.0.1").replies == 1;
        win::IcmpCloseHandle(handle);
      },
      &trouble);
  return trouble + (trouble.empty() ? "" : "; ") + "ours " + std::to_string(ours);
}

TEST_F(IcmpEcho, AnotherProgramPingingMeanwhile) {
  const int otherFd = OtherProgramSocket();
  ASSERT_GE(otherFd, 0);
  EXPECT_EQ(OursAlongside(otherFd), "ours 200");
  ::close(otherFd);
}

TEST_F(IcmpEcho, AnotherProgramPingingMeanwhileUnderARawSocket) {
  const int otherFd = OtherProgramSocket();
  ASSERT_GE(otherFd, 0);
  EXPECT_EQ(InChildWith(Icmp::RawOnly, [&] { return OursAlongside(otherFd); }), "ours 200");
  ::close(otherFd);
}

// Forged answers: a sniffer on loopback sees our request go to the black
// hole (where no real reply comes from) and a forger sends, each with its own
// TTL, a reply with another identifier (another program's), one with the
// previous sequence number (an old request's), one with other data, one
// from another host, an error report quoting an old request, and last the
// true reply with TTL 99. Only that one may be taken.
using nwtest::EchoMessage;
using nwtest::Forged;

std::string EchoAmongForgeries(const std::string& blackhole, const std::string& marker) {
  nwtest::EchoForger forger;
  if (!forger.Ready()) return "no sniffer or forger";
  const uint32_t hole = Addr(blackhole);
  const uint32_t stranger = Addr("127.0.0.9");

  // The echo ends with the last forgery, the true answer; the generous
  // limits only matter on a machine so loaded that the forger is slow.
  constexpr uint32_t kEchoLimitMs = 5000;
  std::string seen = "no request seen";
  std::thread forge([&] {
    const auto found = forger.NextRequest(hole, marker, std::chrono::milliseconds(kEchoLimitMs));
    if (!found) return;
    const std::vector<uint8_t>& request = *found;
    const uint8_t* idSeq = &request[4];
    uint8_t otherId[4] = {static_cast<uint8_t>(idSeq[0] ^ 0x5A), idSeq[1], idSeq[2], idSeq[3]};
    const uint16_t seq = static_cast<uint16_t>(idSeq[2] << 8 | idSeq[3]);
    uint8_t oldSeq[4] = {idSeq[0], idSeq[1], static_cast<uint8_t>((seq - 1) >> 8), static_cast<uint8_t>(seq - 1)};
    std::string otherData = marker;
    otherData[0] ^= 0x20;
    // The report quotes our IP header and the old request.
    std::vector<uint8_t> report = {3, 1, 0, 0, 0, 0, 0, 0};
    report.insert(report.end(), forger.LastHeader().begin(), forger.LastHeader().end());
    const std::vector<uint8_t> oldRequest = EchoMessage(8, oldSeq, marker);
    report.insert(report.end(), oldRequest.begin(), oldRequest.end());

    const std::vector<uint8_t> forgeries[] = {
        Forged(hole, 11, EchoMessage(0, otherId, marker)),
        Forged(hole, 22, EchoMessage(0, oldSeq, marker)),
        Forged(hole, 33, EchoMessage(0, idSeq, otherData)),
        Forged(stranger, 44, EchoMessage(0, idSeq, marker)),
        Forged(stranger, 55, report),
        Forged(hole, 99, EchoMessage(0, idSeq, marker)),
    };
    seen.clear();
    for (const auto& f : forgeries) {
      if (!forger.Send(f)) seen = "a forgery was not sent";
    }
  });
  const Echoed e = EchoOnce(blackhole, marker, 255, kEchoLimitMs);
  forge.join();
  return seen + (seen.empty() ? "" : "; ") + e.Summary();
}

std::string TrueReplyAmongForgeries(const std::string& blackhole, const std::string& marker) {
  Echoed e;
  e.replies = 1;
  e.reply.Address = Addr(blackhole);
  e.reply.Options.Ttl = 99;
  e.data = marker;
  return e.Summary();
}

TEST_F(IcmpEcho, ForgedAnswersArePassedBy) {
  const std::string blackhole = Env("NW_TEST_BLACKHOLE");
  EXPECT_EQ(EchoAmongForgeries(blackhole, "forged datagram"), TrueReplyAmongForgeries(blackhole, "forged datagram"));
}

TEST_F(IcmpEcho, ForgedAnswersArePassedByUnderARawSocket) {
  const std::string blackhole = Env("NW_TEST_BLACKHOLE");
  EXPECT_EQ(InChildWith(Icmp::RawOnly, [&] { return EchoAmongForgeries(blackhole, "forged raw"); }),
            TrueReplyAmongForgeries(blackhole, "forged raw"));
}

}  // namespace
