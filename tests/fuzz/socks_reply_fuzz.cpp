// The SOCKS5 and SOCKS4 clients' reply handling: the real proxy object on a
// real nwTCP, connected to a scripted proxy on loopback that answers with
// the input's bytes, cut into pieces where the input says; each piece
// reaches the client as a read of its own.
//
// Input: a mode byte (bit 0: SOCKS4 rather than SOCKS5; bit 1: the TCP
// object receives raw rather than through its buffer), then pieces, each a
// length byte and that many bytes (shorter at the input's end). The client
// asks for a CONNECT to 10.1.2.3:1080 without credentials.
//
// Checked against a second reading of the bytes, from the protocols: the
// negotiation succeeds exactly when the replies grant it -- for SOCKS5 a
// method selection (5, 0; or 5, 2 and then the credentials' status 1, 0),
// each in reads of its own, then a complete
// reply with version 5, code 0 and an address type the object reads (IPv4
// or a name; an IPv6 reply is its error 11210); for SOCKS4 an
// 8-byte reply with code 90 -- and then everything behind the last reply,
// in whatever pieces, is passed on unchanged; while negotiating nothing is.
#include "FuzzCheck.h"
#include "FuzzPeer.h"

#include "norvane5/MessageLoop.h"
#include "norvane5/nwSOCKS4.h"
#include "norvane5/nwSOCKS5.h"
#include "norvane5/nwTCP.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using nwfuzz::Listener;
using nwfuzz::PumpUntil;

// What the protocol says of the pieces: granted, and how many bytes of the
// whole the replies take.
std::optional<std::size_t> Socks5Grant(const std::vector<std::string>& pieces) {
  std::size_t piece = 0;
  // A two-byte reply (the method selection, the credentials' status): not
  // followed by more in the read that completes it (the proxy cannot answer
  // what was not asked yet).
  auto two = [&](std::string& reply) {
    reply.clear();
    while (piece < pieces.size() && reply.size() < 2) reply += pieces[piece++];
    return reply.size() == 2;
  };
  std::string reply;
  if (!two(reply) || reply[0] != 5) return std::nullopt;
  std::size_t at = 2;
  if (reply[1] == 2) {
    // Username and password asked for (the empty ones, since none were
    // set), and accepted: version 1, status 0.
    if (!two(reply) || reply[0] != 1 || reply[1] != 0) return std::nullopt;
    at += 2;
  } else if (reply[1] != 0) {
    return std::nullopt;
  }
  std::string stream;
  for (; piece < pieces.size(); ++piece) stream += pieces[piece];
  if (stream.size() < 4 || stream[0] != 5 || stream[1] != 0) return std::nullopt;
  std::size_t length = 0;
  switch (static_cast<unsigned char>(stream[3])) {
    case 1: length = 10; break;
    case 3:
      if (stream.size() < 5) return std::nullopt;
      length = 7 + static_cast<unsigned char>(stream[4]);
      break;
    default: return std::nullopt;  // IPv6 (4) too: the object reads IPv4 addresses and names only
  }
  if (stream.size() < length) return std::nullopt;
  return at + length;
}

std::optional<std::size_t> Socks4Grant(const std::vector<std::string>& pieces) {
  std::string stream;
  for (const auto& p : pieces) stream += p;
  if (stream.size() < 8 || static_cast<unsigned char>(stream[1]) != 90) return std::nullopt;
  return 8;
}

struct Outcome {
  int successful = 0;
  std::string passedOn;
};

template <class Proxy>
void Watch(Proxy& proxy, nwTCP& tcp, Outcome& out, std::vector<nw::Subscription>& subs) {
  subs.push_back(proxy.Successful.Connect([&out] { ++out.successful; }));
  subs.push_back(proxy.RawDataStream.Connect([&out](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
    NW_FUZZ_CHECK(amount >= 0 && static_cast<std::size_t>(amount) < bytes.size(), "amount %d of %zu", amount,
                  bytes.size());
    out.passedOn.append(bytes.begin(), bytes.begin() + amount);
  }));
  std::weak_ptr<nwTCP> weak = tcp.weak_from_this();
  subs.push_back(proxy.DataArrival.Connect([&out, weak](int32_t&) {
    nw::Variant text = std::string();
    if (auto t = weak.lock()) t->wsGetData(text);
    out.passedOn += std::get<std::string>(text);
  }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint16_t port = 0;
  static const int listener = Listener(&port);
  nwfuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  std::vector<std::string> pieces;
  while (in.Left() > 0 && pieces.size() < 64) {
    std::string piece = in.Take(in.Byte());
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  const bool socks4 = mode & 1;

  auto tcp = nwTCP::New();
  tcp->UseBuffer(!(mode & 2));
  Outcome out;
  std::vector<nw::Subscription> subs;
  int reads = 0;
  subs.push_back(tcp->DataArrival.Connect([&reads](int32_t&) { ++reads; }));
  subs.push_back(tcp->RawDataStream.Connect([&reads](nw::ByteArray&, int32_t&, nw::Boolean&) { ++reads; }));
  std::shared_ptr<nwSOCKS4> s4;
  std::shared_ptr<nwSOCKS5> s5;
  if (socks4) {
    s4 = nwSOCKS4::New();
    s4->UseTCP(tcp);
    s4->RemoteHost("10.1.2.3");
    s4->RemotePort("1080");
    Watch(*s4, *tcp, out, subs);
  } else {
    s5 = nwSOCKS5::New();
    s5->UseTCP(tcp);
    s5->RemoteHost("10.1.2.3");
    s5->RemotePort("1080");
    Watch(*s5, *tcp, out, subs);
  }
  tcp->wsConnect("127.0.0.1", std::to_string(port));
  int peer = -1;
  PumpUntil([&] {
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return peer >= 0;
  }, listener);
  NW_FUZZ_CHECK(peer >= 0, "the client did not connect");
  PumpUntil([&] { return tcp->State() == sckTCPConnected; });
  // Small replies and requests go at once both ways (no waiting for the
  // other side's delayed acknowledgement).
  const int on = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(tcp->SocketHandle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::string sent;  // everything that reached the client
  for (const std::string& piece : pieces) {
    if (tcp->State() != sckTCPConnected) break;
    const int before = reads;
    if (::send(peer, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    sent += piece;
    PumpUntil([&] { return reads > before || tcp->State() != sckTCPConnected; });
    char drain[512];
    while (::recv(peer, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  // Nothing left unread at the client when the proxy resets (a reset
  // leaves no TIME_WAIT behind, so ports are not used up).
  PumpUntil([&] {
    int unsent = 0;
    ::ioctl(peer, SIOCOUTQNSD, &unsent);
    return unsent == 0;
  });
  nw::DispatchPending();
  linger l{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(peer);
  PumpUntil([&] { return tcp->State() == sckTCPClosed; });

  // Only the pieces that were sent count (the client may have closed).
  std::vector<std::string> delivered;
  std::size_t counted = 0;
  for (const auto& p : pieces) {
    if (counted >= sent.size()) break;
    delivered.push_back(p);
    counted += p.size();
  }
  const auto grant = socks4 ? Socks4Grant(delivered) : Socks5Grant(delivered);
  NW_FUZZ_CHECK(out.successful == (grant ? 1 : 0), "Successful %d times, expected %d", out.successful,
                grant ? 1 : 0);
  const std::string expected = grant ? sent.substr(*grant) : std::string();
  NW_FUZZ_CHECK(out.passedOn == expected, "passed on %zu bytes, expected %zu", out.passedOn.size(),
                expected.size());
  subs.clear();
  return 0;
}
