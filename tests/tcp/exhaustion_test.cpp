// The process out of descriptors: a listener with a connection waiting and
// a connect that cannot make its socket, and how both recover once
// descriptors are free again. The limit is lowered in this process only.
// UBSan's vptr check needs descriptors of its own: while none is free it
// may print reports about sound objects, which do not end the test (see the
// top CMakeLists.txt); the paths are run once beforehand, so that the check
// mostly finds their types known already.
#include "TcpTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

using namespace nwtest;

namespace {

// The highest descriptor open in this process.
int HighestOpenDescriptor() {
  int highest = 2;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
    ::closedir(dir);
  }
  return highest;
}

// Lowers the soft descriptor limit just above what is open and takes every
// descriptor still free below it; Release gives them back and the limit.
class Exhausted {
 public:
  Exhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 8);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    failedWith_ = errno;
  }
  ~Exhausted() { Release(); }
  Exhausted(const Exhausted&) = delete;
  Exhausted& operator=(const Exhausted&) = delete;

  bool Reached() const { return failedWith_ == EMFILE; }

  void Release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  int failedWith_ = 0;
};

int CountOf(const Seq& events, const std::string& event) {
  return static_cast<int>(std::count(events.begin(), events.end(), event));
}

}  // namespace

class Exhaustion : public TcpObjectTest {};

// Every accept that is tried and fails is told, but while no descriptor is
// free it is tried once a tick, not again at once; the waiting connection
// is offered at the first tick after a descriptor came free.
TEST_F(Exhaustion, AListenerTriesOncePerTickAndTakesTheWaitingConnectionWhenItCan) {
  tcp->wsBind();
  ASSERT_EQ(tcp->State(), sckTCPListening);
  {
    Fd warmUp = ConnectTo(static_cast<uint16_t>(tcp->LocalPort()));
    ASSERT_TRUE(log->Await("ConnectionRequest"));
    PumpFor(1100ms);  // a tick
  }
  log->Clear();
  Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.valid());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(tcp->LocalPort()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  Exhausted exhausted;
  ASSERT_TRUE(exhausted.Reached());
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  PumpFor(2500ms);
  const Seq during = log->events;
  exhausted.Release();

  // The first attempt at once, then about one a tick.
  EXPECT_GE(CountOf(during, "Error(10024)"), 2);
  EXPECT_LE(CountOf(during, "Error(10024)"), 5);
  EXPECT_EQ(CountOf(during, "Error(10024)"), static_cast<int>(during.size())) << "only the failed accepts";
  EXPECT_EQ(tcp->State(), sckTCPListening);

  ASSERT_TRUE(log->Await("ConnectionRequest", 3s));
  EXPECT_TRUE(AwaitPeerClose(client)) << "nobody allowed it";
  // Accepting goes on as usual.
  log->Clear();
  Fd second = ConnectTo(static_cast<uint16_t>(tcp->LocalPort()));
  EXPECT_TRUE(log->Await("ConnectionRequest", 500ms));
}

TEST_F(Exhaustion, AConnectWithoutASocketEndsInErrorAndALaterConnectSucceeds) {
  Fd listener = Listen();
  const std::string port = std::to_string(PortOf(listener.get()));
  {
    Exhausted exhausted;
    ASSERT_TRUE(exhausted.Reached());
    tcp->wsConnect("127.0.0.1", port);
  }
  EXPECT_EQ(log->events, (Seq{"StateChange(6,0)", "Error(10024)", "Error(11005)", "StateChange(9,6)"}));
  EXPECT_EQ(tcp->State(), sckTCPError);
  log->Clear();
  tcp->wsConnect("127.0.0.1", port);
  ASSERT_TRUE(log->Await("Connected"));
  EXPECT_EQ(tcp->State(), sckTCPConnected);
  Fd peer = AcceptFrom(listener);
  ASSERT_TRUE(peer.valid());
  tcp->wsSendData(std::string("back"));
  EXPECT_EQ(ReadBytes(peer, 4), "back");
}
