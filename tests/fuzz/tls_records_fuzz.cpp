// nwTLS's client against a peer that answers its ClientHello with the
// input's bytes, as the server's hand-shake and records: the real TLS
// object on a real nwTCP, connected to a scripted peer on loopback, the
// bytes cut into pieces where the input says, each piece a read of its
// own.
//
// Input: a mode byte (bit 0: the TCP object receives raw rather than
// through its buffer; bit 1: the peer's certificate is not verified), then
// pieces, each a length byte and that many bytes (shorter at the input's
// end).
//
// Checked: no crash or leak, and no success -- bytes no server with the
// key of a trusted certificate made can never complete the hand-shake
// (nor can they without verification: the client's random and key share
// are fresh, so no fixed answer carries a Finished for them), so Secured
// is never raised and no plaintext is ever delivered; the object ends
// Idle once the peer has closed.
#include "FuzzCheck.h"
#include "FuzzPeer.h"

#include "norvane5/nwTCP.h"
#include "norvane5/nwTLS.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint16_t port = 0;
  static const int listener = nwfuzz::Listener(&port);
  nwfuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  std::vector<std::string> pieces;
  while (in.Left() > 0 && pieces.size() < 64) {
    std::string piece = in.Take(in.Byte());
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }

  auto tcp = nwTCP::New();
  tcp->UseBuffer(!(mode & 1));
  tcp->UseByteCounting(true);
  auto tls = nwTLS::New();
  tls->UseTCP(tcp);
  tls->ServerName("fuzz.nw.test");
  tls->VerifyPeer(!(mode & 2));
  int secured = 0, delivered = 0;
  std::vector<nw::Subscription> subs;
  subs.push_back(tls->Secured.Connect([&] { ++secured; }));
  subs.push_back(tls->DataArrival.Connect([&](int32_t&) { ++delivered; }));
  subs.push_back(tls->RawDataStream.Connect([&](nw::ByteArray&, int32_t&, nw::Boolean&) { ++delivered; }));

  tcp->wsConnect("127.0.0.1", std::to_string(port));
  int peer = -1;
  nwfuzz::PumpUntil([&] {
    peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return peer >= 0;
  }, listener);
  NW_FUZZ_CHECK(peer >= 0, "the client did not connect");
  const int on = 1;
  ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (const std::string& piece : pieces) {
    if (tcp->State() != sckTCPConnected) break;
    const int32_t before = tcp->BytesReceived();
    if (::send(peer, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    nwfuzz::PumpUntil([&] { return tcp->BytesReceived() > before || tcp->State() != sckTCPConnected; });
    char drain[4096];
    while (::recv(peer, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
  }
  ::close(peer);
  nwfuzz::PumpUntil([&] { return tcp->State() == sckTCPClosed; });
  NW_FUZZ_CHECK(secured == 0, "Secured %d times from bytes no server made", secured);
  NW_FUZZ_CHECK(delivered == 0, "%d data events from bytes no server made", delivered);
  NW_FUZZ_CHECK(tls->State() == nwTLSIdle, "state %d after the peer's close", tls->State());
  subs.clear();
  return 0;
}
