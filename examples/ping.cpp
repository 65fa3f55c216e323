// Pings a host (an address or a name) a number of times and prints each
// answer; the exit status is 0 when every echo was answered.
//   ping HOST [COUNT]
// Unprivileged ICMP needs net.ipv4.ping_group_range to include the user's
// group (or CAP_NET_RAW).
#include "Usage.h"

#include <norvane5/norvane5.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* usage = "ping HOST [COUNT]";
  example::HelpWhenAsked(argc, argv, usage, "Sends COUNT (4) ICMP echoes to HOST, an address or a name, one at a time.");
  if (argc < 2 || argc > 3) return example::WrongUsage(usage);
  const int count = argc > 2 ? std::atoi(argv[2]) : 4;
  auto echo = nwICMPEcho::New();
  bool answered = false, finished = false, waiting = false, allAnswered = true;
  // A name is looked up first: its echo then runs inside the loop.
  auto finish = [&] {
    finished = true;
    if (waiting) nw::QuitMessageLoop();
  };
  auto complete = echo->ICMPEchoComplete.Connect([&] {
    answered = echo->TimeMS() >= 0;
    if (answered)
      std::printf("Reply from %s: bytes=%zu time=%dms TTL=%d (%s)\n", echo->RemoteHostIP().c_str(),
                  echo->DataReply().size(), echo->TimeMS(), echo->TTL(), echo->StatusDescription().c_str());
    finish();
  });
  auto failed = echo->ICMPError.Connect([&](int32_t& code, std::string& text) {
    std::printf("%s: error %d: %s\n", argv[1], code, text.c_str());
    answered = false;
    if (code == nw::errors::kHostNotFound) finish();  // no echo follows
  });

  echo->RemoteHost(argv[1]);
  for (int i = 0; i < count; ++i) {
    finished = false;
    echo->TTL(255);  // an echo leaves the reply's TTL behind
    echo->Ping();
    if (!finished) {
      waiting = true;
      nw::RunMessageLoop();
      waiting = false;
    }
    allAnswered = allAnswered && answered;
    if (echo->RemoteHostIP().empty()) break;  // the name did not resolve
  }
  return allAnswered ? 0 : 1;
}
