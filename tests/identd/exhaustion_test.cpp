// The ident server with the process out of descriptors: its listener tries
// once a tick, the same error code again is dropped, and the client that
// waited is answered once descriptors are free again.
#include "IdentTestSupport.h"

#include "support/Descriptors.h"

namespace nwtest {
namespace {

TEST_F(IdentServerTest, AClientThatWaitedOutTheDescriptorsIsAnswered) {
  server->System("UNIX");
  server->UserID("someone");
  ASSERT_EQ(Ask("1, 2\r\n"), "1, 2 : USERID : UNIX : someone\r\n");  // the paths once, before
  log->Clear();
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.valid());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(reserved.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  Exhausted exhausted;
  ASSERT_TRUE(exhausted.Reached());
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(SendAll(client, "3, 4\r\n"));
  PumpFor(2500ms);
  const Seq during = log->events;
  exhausted.Release();

  EXPECT_EQ(during, Seq{"IdentdError(10024)"});
  SetNonBlocking(client.get());
  EXPECT_EQ(ReadToClose(client, 5s), "3, 4 : USERID : UNIX : someone\r\n");
}

}  // namespace
}  // namespace nwtest
