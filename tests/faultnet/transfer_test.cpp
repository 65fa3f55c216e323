// Bulk data through Dante across the faulty link (link.bash): a caller's
// TCP object with an nwSOCKS5 attached, in the near namespace, reaches
// Dante in the far one, which connects to a target of the test back in the
// near namespace, so both legs cross the link. Each end sends the other
// NW_FAULTNET_BYTES (256 KiB unless set) of a seeded byte stream while it
// takes the other's, in the receive style of the case; every byte taken
// is compared with the stream where it should stand, so a lost, doubled,
// reordered or changed byte shows with its offset. NW_FAULTNET_SECONDS
// (60 unless set) bounds the whole transfer. The figures (bytes, checksums,
// time) are printed and kept as test properties. The link's running counts
// (NW_TEST_FAULTY_COUNTS) show that it did lose, double, reorder and delay
// packets while the transfer ran: a link that passes everything untouched
// would prove nothing.
#include "norvane5/nwSOCKS5.h"
#include "socks/SocksTestSupport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>

using namespace nwtest;

namespace {

uint64_t EnvNumber(const char* name, uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : otherwise;
}

// The link's counts so far, by name (see faulty_link.cpp).
std::map<std::string, uint64_t> LinkCounts() {
  std::map<std::string, uint64_t> counts;
  std::ifstream file(PeerVariable("NW_TEST_FAULTY_COUNTS"));
  std::string name;
  uint64_t value = 0;
  while (file >> name >> value) counts[name] = value;
  return counts;
}

// The byte stream one end sends: byte i of a seeded SplitMix64 sequence,
// so that any offset can be checked without keeping what was sent.
class Stream {
 public:
  explicit Stream(uint64_t seed) : seed_(seed) {}
  uint8_t At(uint64_t offset) const {
    uint64_t z = seed_ + (offset / 8 + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint8_t>(z >> (8 * (offset % 8)));
  }

 private:
  uint64_t seed_;
};

uint32_t Fnv1a(uint32_t h, uint8_t byte) { return (h ^ byte) * 16777619u; }

// One end of the transfer: sends its stream, takes and checks the other's.
class End {
 public:
  End(const char* endName, std::shared_ptr<nwTCP> tcp, uint64_t outSeed, uint64_t inSeed, uint64_t total)
      : name(endName), tcp_(std::move(tcp)), out_(outSeed), in_(inSeed), total_(total) {
    subs_.push_back(tcp_->SendComplete.Connect([this] { sent += chunk_; }));
    subs_.push_back(tcp_->SendProgress.Connect([this](int32_t& count, int32_t&) { sent += static_cast<uint64_t>(count); }));
    subs_.push_back(tcp_->Error.Connect([this](int32_t& number, std::string& text) {
      errors.push_back(std::to_string(number) + " " + text);
    }));
    subs_.push_back(tcp_->Closed.Connect([this] { closed = true; }));
  }

  // The data comes as `source`'s events: the TCP object's own, or the
  // proxy object's that stands in front of it.
  template <class Source>
  void TakeFrom(Source& source) {
    subs_.push_back(source.RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      Take(std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(amount)));
    }));
    subs_.push_back(source.DataArrival.Connect([this](int32_t&) {
      nw::Variant data = std::string();
      tcp_->wsGetData(data);
      Take(std::get<std::string>(data));
    }));
  }

  void Send() {
    while (sent < total_ && tcp_->IsWriteAble() && tcp_->State() == sckTCPConnected) {
      chunk_ = std::min<uint64_t>(64 * 1024, total_ - sent);
      nw::ByteArray bytes(chunk_);
      for (uint64_t i = 0; i < chunk_; ++i) bytes[i] = out_.At(sent + i);
      const uint64_t before = sent;
      tcp_->wsSendData(bytes);
      if (sent - before < chunk_) break;  // the socket is full: on when there is room
    }
  }

  uint32_t SentChecksum() const {
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < sent; ++i) h = Fnv1a(h, out_.At(i));
    return h;
  }

  bool Done() const { return sent == total_ && received == total_; }

  const char* name;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t firstBad = UINT64_MAX;  // the offset of the first byte not as sent
  uint32_t receivedChecksum = 2166136261u;
  std::vector<std::string> errors;
  bool closed = false;

 private:
  void Take(std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<uint8_t>(c);
      if (firstBad == UINT64_MAX && (received >= total_ || byte != in_.At(received))) firstBad = received;
      receivedChecksum = Fnv1a(receivedChecksum, byte);
      ++received;
    }
  }

  std::shared_ptr<nwTCP> tcp_;
  Stream out_, in_;
  uint64_t total_;
  uint64_t chunk_ = 0;
  std::vector<nw::Subscription> subs_;
};

class FaultyNetwork : public ::testing::TestWithParam<Style> {};

TEST_P(FaultyNetwork, BulkBothWaysThroughDante) {
  NW_REQUIRE_TEST_NAMESPACE();
  if (PeerVariable("NW_TEST_FAULTY_SOCKS").empty()) {
    GTEST_SKIP() << "NW_TEST_FAULTY_SOCKS is not set: the test run has no faulty link (test.sh says why)";
  }
  const uint64_t total = EnvNumber("NW_FAULTNET_BYTES", 256 * 1024);
  const auto limit = std::chrono::seconds(EnvNumber("NW_FAULTNET_SECONDS", 60));
  const bool buffered = GetParam() == Style::Buffered;

  auto listener = nwTCP::New();
  auto targetTcp = nwTCP::New();
  targetTcp->UseBuffer(buffered);
  End target("target", targetTcp, 2, 1, total);
  target.TakeFrom(*targetTcp);
  auto offer = listener->ConnectionRequest.Connect([&](nw::Boolean& allow, int32_t& id, std::string&, int32_t&) {
    allow = true;
    targetTcp->wsAccept(id);
  });
  listener->wsBind();
  ASSERT_EQ(listener->State(), sckTCPListening);

  auto callerTcp = nwTCP::New();
  callerTcp->UseBuffer(buffered);
  auto proxy = nwSOCKS5::New();
  proxy->UseTCP(callerTcp);
  End caller("caller", callerTcp, 1, 2, total);
  caller.TakeFrom(*proxy);
  bool granted = false;
  auto onGranted = proxy->Successful.Connect([&] { granted = true; });
  auto onRefused = proxy->SOCKS5Error.Connect([&](int32_t& code, std::string& text) {
    caller.errors.push_back("SOCKS5 " + std::to_string(code) + " " + text);
  });
  proxy->RemoteHost(PeerVariable("NW_TEST_FAULTY_NEAR"));
  proxy->RemotePort(std::to_string(listener->LocalPort()));
  const auto [host, port] = HostPort(PeerVariable("NW_TEST_FAULTY_SOCKS"));

  const auto before = LinkCounts();
  const auto start = std::chrono::steady_clock::now();
  callerTcp->wsConnect(host, port);
  const bool done = PumpUntil(
      [&] {
        if (granted) caller.Send();
        if (targetTcp->State() == sckTCPConnected) target.Send();
        return (caller.Done() && target.Done()) || !caller.errors.empty() || !target.errors.empty() ||
               caller.closed || target.closed;
      },
      limit);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // The caller's close reaches the target after all it sent, and nothing more.
  callerTcp->wsClose();
  EXPECT_TRUE(PumpUntil([&] { return target.closed; }, limit));

  for (const End* end : {&caller, &target}) {
    const End& other = end == &caller ? target : caller;
    std::printf("%s: sent %" PRIu64 " bytes (FNV-1a %08x), took %" PRIu64 " of %" PRIu64
                " (FNV-1a %08x), first wrong byte %s, in %.1f s\n",
                end->name, end->sent, end->SentChecksum(), other.received, total, other.receivedChecksum,
                other.firstBad == UINT64_MAX ? "none" : std::to_string(other.firstBad).c_str(), seconds);
    RecordProperty(std::string(end->name) + "_sent", std::to_string(end->sent));
    RecordProperty(std::string(end->name) + "_taken_by_other", std::to_string(other.received));
    EXPECT_EQ(end->errors, std::vector<std::string>()) << end->name;
    EXPECT_EQ(end->sent, total) << end->name;
    EXPECT_EQ(other.received, total) << "taken by the other end from " << end->name;
    EXPECT_EQ(other.firstBad, UINT64_MAX) << "from " << end->name;
    EXPECT_EQ(other.receivedChecksum, end->SentChecksum()) << "from " << end->name;
  }
  RecordProperty("seconds", std::to_string(seconds));
  // Written about once a second: the transfer's last packets may be missing.
  const auto after = LinkCounts();
  for (const char* fault : {"dropped", "duplicated", "reordered", "delayed"}) {
    const uint64_t was = before.contains(fault) ? before.at(fault) : 0;
    const uint64_t is = after.contains(fault) ? after.at(fault) : 0;
    std::printf("link: %s %" PRIu64 " packets during the transfer\n", fault, is - was);
    EXPECT_GT(is, was) << "the link " << fault << " no packet while the transfer ran";
  }
  EXPECT_TRUE(done) << "not done within " << limit.count() << " s";
}

INSTANTIATE_TEST_SUITE_P(Styles, FaultyNetwork, ::testing::Values(Style::Raw, Style::Buffered),
                         [](const auto& testInfo) { return std::string(StyleName(testInfo.param)); });

}  // namespace
