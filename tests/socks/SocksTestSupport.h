// Shared pieces of the proxy clients' tests (SOCKS and HTTP): a recorder of a proxy object's
// events, and a scripted proxy -- a loopback listener of the test that
// checks what the client sends and answers with byte sequences from a
// table, each answer arriving at the client as a read of its own.
#pragma once

#include "norvane5/nwTCP.h"
#include "support/Pump.h"
#include "tcp/TcpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace nwtest {

// Bytes as text, one character each (what the proxy objects send).
inline std::string B(std::initializer_list<int> bytes) {
  std::string text;
  for (const int b : bytes) text += static_cast<char>(b);
  return text;
}

// Each byte on its own: an answer that reaches the client one byte a read.
inline std::vector<std::string> Split(const std::string& bytes) {
  std::vector<std::string> pieces;
  for (const char c : bytes) pieces.emplace_back(1, c);
  return pieces;
}

// An error as ProxyLog records it.
inline std::string Error(int code, const std::string& text) {
  return "Error(" + std::to_string(code) + "," + text + ")";
}

inline std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02x ", static_cast<unsigned char>(c));
    text += two;
  }
  return text;
}

// The proxy's data passed on to the caller, the same in both receive
// styles: the proxy object's RawDataStream bytes, or after its DataArrival
// what the TCP object's wsGetData gives.
template <class Proxy>
class ProxyLog {
 public:
  ProxyLog(Proxy& proxy, nwTCP& tcp) : tcp_(tcp.weak_from_this()) {
    subs_.push_back(proxy.Successful.Connect([this] { Add("Successful"); }));
    auto error = [this](int32_t& code, std::string& text) {
      Add("Error(" + std::to_string(code) + "," + text + ")");
    };
    if constexpr (requires { proxy.ProxyError; }) {
      subs_.push_back(proxy.ProxyError.Connect(error));
    } else if constexpr (requires { proxy.SOCKS5Error; }) {
      subs_.push_back(proxy.SuccessfulBind.Connect([this] { Add("SuccessfulBind"); }));
      subs_.push_back(proxy.SOCKS5Error.Connect(error));
      subs_.push_back(proxy.SOCKS5HostConnected.Connect([this] { Add("HostConnected"); }));
      subs_.push_back(proxy.DebugSOCKS.Connect([this](std::string& text) { debug.push_back(text); }));
    } else {
      subs_.push_back(proxy.SuccessfulBind.Connect([this] { Add("SuccessfulBind"); }));
      subs_.push_back(proxy.SOCKS4Error.Connect(error));
      subs_.push_back(proxy.SOCKSHostConnected.Connect([this] { Add("HostConnected"); }));
    }
    subs_.push_back(proxy.DataArrival.Connect([this](int32_t& total) {
      nw::Variant bytes = std::string();
      if (auto attached = tcp_.lock()) attached->wsGetData(bytes);
      const std::string& got = std::get<std::string>(bytes);
      // BytesTotal tells what waits in the buffer: what was passed on.
      if (static_cast<std::size_t>(total) != got.size()) ++miscounted;
      data += got;
      dataEvents.push_back(total);
      Add("Data");
    }));
    subs_.push_back(proxy.RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      data += Bytes(bytes, static_cast<std::size_t>(amount));
      dataEvents.push_back(amount);
      rawArrays.push_back(bytes);
      Add("Data");
    }));
    subs_.push_back(tcp.Closed.Connect([this] { Add("Closed"); }));
  }

  void Add(std::string event) { events.push_back(std::move(event)); }
  void Clear() {
    events.clear();
    debug.clear();
    data.clear();
    dataEvents.clear();
    miscounted = 0;
    rawArrays.clear();
  }
  bool Has(const std::string& event) const {
    for (const auto& e : events) {
      if (e == event) return true;
    }
    return false;
  }

  Seq events;  // the proxy object's events and the TCP object's Closed
  std::vector<std::string> debug;
  std::string data;
  std::vector<int32_t> dataEvents;  // BytesTotal or bAmount of each
  int miscounted = 0;               // DataArrivals whose BytesTotal was not what waited
  std::vector<nw::ByteArray> rawArrays;

 private:
  std::weak_ptr<nwTCP> tcp_;  // a handler may release it
  std::vector<nw::Subscription> subs_;
};

// Pumps until `count` bytes have come from the POSIX peer (or it closed),
// waking for the peer's socket as well as for the library's messages.
inline std::string Receive(const Fd& fd, std::size_t count, std::chrono::milliseconds limit = 10s) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ReadSome(fd, got) && got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p[2] = {{fd.get(), POLLIN, 0}, {nw::MessageLoopFd(), POLLIN, 0}};
    ::poll(p, 2, 100);
    nw::DispatchPending();
  }
  return got;
}

// One step of a proxy's part in a negotiation.
struct Step {
  std::string expect;                // the bytes the client must send first
  std::vector<std::string> answers;  // each reaches the client as one read
  bool close = false;                // then the proxy closes the connection
};
using Script = std::vector<Step>;

class ScriptedProxy {
 public:
  explicit ScriptedProxy(nwTCP& tcp) : tcp_(tcp.weak_from_this()), listener_(Listen()) {
    subs_.push_back(tcp.DataArrival.Connect([this](int32_t&) { ++reads_; }));
    subs_.push_back(tcp.RawDataStream.Connect([this](nw::ByteArray&, int32_t&, nw::Boolean&) { ++reads_; }));
  }

  std::string Port() const { return std::to_string(PortOf(listener_.get())); }

  // Connects the client's TCP object to this proxy.
  ::testing::AssertionResult Connect() {
    tcp_.lock()->wsConnect("127.0.0.1", Port());
    peer = AcceptFrom(listener_);
    if (!peer.valid()) return ::testing::AssertionFailure() << "the client did not connect";
    return ::testing::AssertionSuccess();
  }

  // Plays the script; fails at the first step whose expected bytes differ.
  ::testing::AssertionResult Play(const Script& script) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      const Step& step = script[i];
      const std::string got = Receive(peer, step.expect.size());
      if (got != step.expect) {
        return ::testing::AssertionFailure() << "step " << i << ": the client sent [" << Hex(got)
                                             << "], expected [" << Hex(step.expect) << "]";
      }
      for (const std::string& answer : step.answers) {
        const int before = reads_;
        if (!SendAll(peer, answer)) return ::testing::AssertionFailure() << "step " << i << ": send failed";
        // The next answer goes only once this one has been read, or the
        // client has closed.
        PumpUntil([&] {
          auto tcp = tcp_.lock();
          return reads_ > before || !tcp || tcp->State() != sckTCPConnected;
        });
      }
      if (step.close) peer.Close();
    }
    return ::testing::AssertionSuccess();
  }

  // Everything the client sends until it closes; false if it does not.
  bool AwaitClientClose(std::string& sent) {
    return PumpUntil([&] { return !ReadSome(peer, sent); });
  }

  Fd peer;

 private:
  std::weak_ptr<nwTCP> tcp_;  // a handler may release it
  Fd listener_;
  int reads_ = 0;
  std::vector<nw::Subscription> subs_;
};

// The receive style of the client's TCP object.
enum class Style { Buffered, Raw };
inline const char* StyleName(Style s) { return s == Style::Buffered ? "Buffered" : "Raw"; }
inline void PrintTo(Style s, std::ostream* os) { *os << StyleName(s); }

// One negotiation against the scripted proxy.
template <class Proxy>
struct ScriptCase {
  std::string name;
  std::function<void(Proxy&)> settings;
  Script script;
  Seq events;        // the proxy object's events and the TCP object's Closed
  std::string data;  // the data passed on
  bool closes;       // the client closes the connection
};

template <class Proxy>
void PrintTo(const ScriptCase<Proxy>& c, std::ostream* os) {
  *os << c.name;
}

// One connection of the case on the given pair, checked (see RunScriptCase).
template <class Proxy>
void PlayScriptCase(const ScriptCase<Proxy>& c, nwTCP& tcp, Proxy& proxy, ProxyLog<Proxy>& log) {
  ScriptedProxy server(tcp);
  ASSERT_TRUE(server.Connect());
  ASSERT_TRUE(server.Play(c.script));

  EXPECT_TRUE(PumpUntil([&] { return log.events.size() >= c.events.size() && log.data.size() >= c.data.size(); }));
  PumpFor(20ms);  // nothing more
  EXPECT_EQ(log.events, c.events);
  EXPECT_EQ(log.data, c.data);
  EXPECT_EQ(log.miscounted, 0);
  for (const nw::ByteArray& array : log.rawArrays) {
    // Passed on in the TCP object's shape: one spare zero behind the data.
    ASSERT_FALSE(array.empty());
    EXPECT_EQ(array.back(), 0);
  }
  if (c.closes) {
    std::string sent;
    EXPECT_TRUE(server.AwaitClientClose(sent));
    EXPECT_EQ(Hex(sent), "") << "the client sent more before it closed";
    // The close reset the object, so the error pair reads clear again.
    EXPECT_EQ(proxy.LastErrorCode(), 0);
    EXPECT_EQ(proxy.LastErrorString(), "No Error");
  } else {
    // Data both ways, and nothing else came from the client.
    tcp.wsSendData(std::string("to target"));
    EXPECT_EQ(Receive(server.peer, 9), "to target");
    SendAll(server.peer, "to client");
    EXPECT_TRUE(PumpUntil([&] { return log.data == c.data + "to client"; }));
  }
}

// Plays the case in the receive style and checks every outcome: the events
// in order, the data passed on, and either the client's close (with nothing
// more sent and the error pair cleared by then) or data both ways. A case
// that closes is played a second time on the same pair of objects, which
// must end the same way: what one connection raised does not silence the
// next.
template <class Proxy>
void RunScriptCase(const ScriptCase<Proxy>& c, Style style) {
  auto tcp = nwTCP::New();
  tcp->UseBuffer(style == Style::Buffered);
  auto proxy = Proxy::New();
  proxy->UseTCP(tcp);
  c.settings(*proxy);
  ProxyLog<Proxy> log(*proxy, *tcp);
  for (int round = 1; round <= (c.closes ? 2 : 1); ++round) {
    SCOPED_TRACE("connection " + std::to_string(round) + " of the same pair");
    log.Clear();
    PlayScriptCase(c, *tcp, *proxy, log);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The proxy servers of the test run (tests/netns/peers/).
inline std::string PeerVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// "host:port" split in two.
inline std::pair<std::string, std::string> HostPort(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return {address, ""};
  return {address.substr(0, colon), address.substr(colon + 1)};
}

// A TCP object in one of the receive styles with a proxy object attached,
// for the tests through the real proxies of the test run.
template <class Proxy>
class ThroughProxyTest : public ::testing::TestWithParam<Style> {
 protected:
  void SetUp() override {
    tcp = nwTCP::New();
    tcp->UseBuffer(GetParam() == Style::Buffered);
    proxy = Proxy::New();
    proxy->UseTCP(tcp);
    log = std::make_unique<ProxyLog<Proxy>>(*proxy, *tcp);
  }

  // Connects the TCP object to the proxy whose address is in `variable`.
  void ConnectToProxy(const char* variable) {
    const auto [host, port] = HostPort(PeerVariable(variable));
    tcp->wsConnect(host, port);
  }

  // True once the event came (false when the connection closed first).
  bool Await(const std::string& event) {
    return PumpUntil([&] { return log->Has(event) || log->Has("Closed"); }) && log->Has(event);
  }

  // Data both ways between the caller and the target's end.
  void Exchange(const Fd& target) {
    tcp->wsSendData(std::string("from caller"));
    EXPECT_EQ(Receive(target, 11), "from caller");
    ASSERT_TRUE(SendAll(target, "from target"));
    EXPECT_TRUE(PumpUntil([&] { return log->data.size() >= 11; }));
    EXPECT_EQ(log->data, "from target");
  }

  std::shared_ptr<nwTCP> tcp;
  std::shared_ptr<Proxy> proxy;
  std::unique_ptr<ProxyLog<Proxy>> log;
};

}  // namespace nwtest

// Skips the current test when the run started no such proxy.
#define NW_REQUIRE_PEER(variable)                                                       \
  do {                                                                                  \
    NW_REQUIRE_TEST_NAMESPACE();                                                        \
    if (nwtest::PeerVariable(variable).empty())                                         \
      GTEST_SKIP() << variable << " is not set: the test run started no such proxy"; \
  } while (0)
