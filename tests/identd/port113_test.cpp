// The ident server on its own port, 113, and a real chat server (ngircd,
// started by the test run inside the namespace) that asks it who a client
// is: with a good answer the user's mask carries the server's user id,
// without one the "~" of "no ident".
#include "IdentTestSupport.h"

#include "norvane5/nwTCP.h"

#include <unistd.h>

namespace nwtest {
namespace {

constexpr uint16_t kIdentPort = 113;

TEST(IdentPort, ANewServerListensOnlyFromIDStartOn) {
  NW_REQUIRE_TEST_NAMESPACE();
  auto server = nwIDENTD::New();
  IdentLog log(*server);
  EXPECT_FALSE(ConnectTo(kIdentPort).valid());
  server->IDStart();
  EXPECT_EQ(log.events, Seq{"StartedIdent"});
  EXPECT_EQ(Ask(*server, kIdentPort, "113 , 6667\r\n"), "113 , 6667 : USERID : WIN32 : nw\r\n");
}

// A chat client on an nwTCP: registers, reads the server's lines, quits.
class ChatClient {
 public:
  ChatClient() : tcp_(nwTCP::New()) {
    tcp_->UseBuffer(false);
    subs_.push_back(tcp_->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      received_ += Bytes(bytes, static_cast<std::size_t>(amount));
    }));
    subs_.push_back(tcp_->Closed.Connect([this] { closed_ = true; }));
  }

  bool Connect(const std::string& hostAndPort) {
    const auto colon = hostAndPort.rfind(':');
    tcp_->wsConnect(hostAndPort.substr(0, colon), hostAndPort.substr(colon + 1));
    return PumpUntil([&] { return tcp_->State() == sckTCPConnected; });
  }
  void Send(const std::string& line) { tcp_->wsSendData(line + "\r\n"); }
  int32_t LocalPort() const { return tcp_->LocalPort(); }

  // The first line the server sent that holds `part`; empty after the limit.
  std::string AwaitLine(const std::string& part) {
    std::string line;
    PumpUntil([&] {
      for (std::size_t start = 0, end; (end = received_.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string candidate = received_.substr(start, end - start);
        if (candidate.find(part) != std::string::npos) {
          line = candidate;
          return true;
        }
      }
      return closed_;
    }, 20s);
    return line;
  }

  // Ends the registration, so the nick is free again.
  bool Quit() {
    Send("QUIT :done");
    return PumpUntil([&] { return closed_; });
  }

 private:
  std::shared_ptr<nwTCP> tcp_;
  std::vector<nw::Subscription> subs_;
  std::string received_;
  bool closed_ = false;
};

// A nick no earlier registration of any run has used.
std::string FreshNick() {
  static int count = 0;
  return "nw" + std::to_string(::getpid()) + "x" + std::to_string(++count);
}

// The mask of the registered user: the last word of the welcome line.
std::string MaskOf(const std::string& welcome) { return welcome.substr(welcome.rfind(' ') + 1); }

class ChatServer : public ::testing::Test {
 protected:
  void SetUp() override {
    NW_REQUIRE_TEST_NAMESPACE();
    const char* irc = std::getenv("NW_TEST_IRC");
    ASSERT_NE(irc, nullptr) << "the test run did not start the chat server";
    address = irc;
    server = nwIDENTD::New();
    log = std::make_unique<IdentLog>(*server);
    server->UserID("nwtester");
    server->IDStart();
    ASSERT_EQ(log->events, Seq{"StartedIdent"});
  }

  // Registers with a fresh nick and the user name "nwuser"; returns the
  // mask from the welcome line (and checks the channel echoes the same).
  std::string Register() {
    ChatClient client;
    if (!client.Connect(address)) return "<no connection>";
    const std::string nick = FreshNick();
    client.Send("NICK " + nick);
    client.Send("USER nwuser 0 * :norvane5 ident test");
    const std::string welcome = client.AwaitLine(" 001 " + nick + " ");
    if (welcome.empty()) return "<no welcome>";
    clientPort = client.LocalPort();
    const std::string mask = MaskOf(welcome);
    client.Send("JOIN #nwtest");
    EXPECT_EQ(client.AwaitLine(" JOIN "), ":" + mask + " JOIN :#nwtest");
    EXPECT_TRUE(client.Quit());
    return mask;
  }

  std::string address;
  std::shared_ptr<nwIDENTD> server;
  std::unique_ptr<IdentLog> log;
  int32_t clientPort = 0;
};

TEST_F(ChatServer, TheMaskCarriesTheUserIDTheServerAnswered) {
  const std::string mask = Register();
  const std::string nick = mask.substr(0, mask.find('!'));
  EXPECT_EQ(mask, nick + "!nwtester@localhost");
  // The chat server asked for its own port and the client's, as it does.
  const std::string query = std::to_string(clientPort) + " , 6667";
  bool answered = false;
  for (const auto& sent : log->replies) answered |= sent == query + " : USERID : WIN32 : nwtester";
  EXPECT_TRUE(answered) << "no reply to \"" << query << "\"";
}

TEST_F(ChatServer, WithTheServerStoppedTheMaskSaysNoIdent) {
  server->IDStop();
  const std::string mask = Register();
  const std::string nick = mask.substr(0, mask.find('!'));
  EXPECT_EQ(mask, nick + "!~nwuser@localhost");
  EXPECT_EQ(log->Count("SentReply"), 0);
}

}  // namespace
}  // namespace nwtest
