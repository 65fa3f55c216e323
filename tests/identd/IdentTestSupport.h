// Shared pieces of the ident server's tests: a recorder of the server's
// events, a port of the test's own for the server to listen on, and plain
// POSIX clients that ask their query and read the answer.
#pragma once

#include "norvane5/nwIDENTD.h"
#include "tcp/TcpTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nwtest {

// Records every event of one server, in order, as a short text.
class IdentLog {
 public:
  explicit IdentLog(nwIDENTD& server) {
    subs_.push_back(server.IdentdError.Connect([this](int32_t& code, std::string& text) {
      errorTexts.push_back(text);
      Add("IdentdError(" + std::to_string(code) + ")");
    }));
    subs_.push_back(server.StartedIdent.Connect([this] { Add("StartedIdent"); }));
    subs_.push_back(server.StoppedIdent.Connect([this] { Add("StoppedIdent"); }));
    subs_.push_back(server.RequestConnect.Connect([this](std::string& ip, std::string& port, nw::Boolean&) {
      requests.emplace_back(ip, port);
      Add("RequestConnect");
    }));
    subs_.push_back(server.SentReply.Connect([this](std::string& sent) {
      replies.push_back(sent);
      Add("SentReply");
    }));
  }

  void Add(std::string event) { events.push_back(std::move(event)); }
  int Count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
  bool Await(const std::string& event, std::chrono::milliseconds limit = 10s) {
    return PumpUntil([&] { return Count(event) > 0; }, limit);
  }
  void Clear() { events.clear(); }

  Seq events;
  std::vector<std::string> errorTexts;
  std::vector<std::pair<std::string, std::string>> requests;
  std::vector<std::string> replies;

 private:
  std::vector<nw::Subscription> subs_;
};

// A port nothing else gets while the test runs: bound, but not listening,
// with address reuse on. The server also sets address reuse, so it can
// listen on the port; nothing without it can bind there, and the kernel
// hands the port to no one as a free port.
class ReservedPort {
 public:
  ReservedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = PortOf(fd_.get());
  }
  bool valid() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

// Connects, waits until the server has taken the client as its query
// connection (pumping meanwhile), and returns it; invalid on failure.
inline Fd ConnectClient(nwIDENTD& server, uint16_t port) {
  Fd client = ConnectTo(port);
  if (!client.valid()) return client;
  const std::string localPort = std::to_string(PortOf(client.get()));
  if (!PumpUntil([&] { return server.RemotePort() == localPort; })) return Fd();
  return client;
}

// Everything the client receives until the server closes (or the limit).
inline std::string ReadToClose(const Fd& client, std::chrono::milliseconds limit = 10s) {
  std::string got;
  PumpUntil([&] { return !ReadSome(client, got); }, limit);
  return got;
}

// Asks one query in one send and returns the answer, read until the close.
inline std::string Ask(nwIDENTD& server, uint16_t port, const std::string& query) {
  Fd client = ConnectClient(server, port);
  if (!client.valid() || !SendAll(client, query)) return "<no connection>";
  return ReadToClose(client);
}

// A server listening on a reserved port, with its event log.
class IdentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reserved.valid());
    server = nwIDENTD::New();
    log = std::make_unique<IdentLog>(*server);
    server->Port(reserved.text());
    server->IDStart();
    ASSERT_EQ(log->events, Seq{"StartedIdent"});
    log->Clear();
  }

  std::string Ask(const std::string& query) { return nwtest::Ask(*server, reserved.port(), query); }
  Fd Client() { return ConnectClient(*server, reserved.port()); }

  ReservedPort reserved;
  std::shared_ptr<nwIDENTD> server;
  std::unique_ptr<IdentLog> log;
};

}  // namespace nwtest
