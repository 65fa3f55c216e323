// One contestant of the many-connection or datagram bounce, run alone so
// that a tool watching the process (bench/cachegrind.sh) sees nothing else:
//
//   per_message many epoll|libuv|raw|buffered CONNECTIONS ROUND_TRIPS
//   per_message udp epoll|raw|buffered ROUND_TRIPS
//
// It sets everything up, makes one untimed round trip on every connection,
// then the round trips asked for, and prints the nanoseconds per round trip
// of the latter. Running it twice with different round trips and taking
// the difference leaves the cost of the round trips alone.
#include "ManyBounce.h"
#include "UdpBounce.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <class Run>
int Timed(double messagesPerTrip, int64_t trips, Run run) {
  if (!run(1)) return 1;
  const auto start = bounce::Clock::now();
  if (!run(trips)) return 1;
  const double ns = std::chrono::duration<double, std::nano>(bounce::Clock::now() - start).count();
  std::printf("%.1f ns per round trip\n", ns / (messagesPerTrip * static_cast<double>(trips)));
  return 0;
}

int Many(const std::string& who, int connections, int64_t trips) {
  bounce::RaiseDescriptorLimit();
  const double n = connections;
  if (who == "epoll") {
    bounce::EpollMany many(bounce::PlainPairs(connections));
    return many.Usable() ? Timed(n, trips, [&](int64_t k) { return many.Run(k); }) : 1;
  }
  if (who == "libuv") {
    bounce::UvMany many(bounce::PlainPairs(connections));
    return many.Usable() ? Timed(n, trips, [&](int64_t k) { return many.Run(k); }) : 1;
  }
  const auto style = who == "raw" ? bounce::Receive::RawDataStream : bounce::Receive::DataArrival;
  bounce::Listener listener;
  bounce::LibraryMany many(listener, connections);
  return many.Usable(connections) ? Timed(n, trips, [&](int64_t k) { return many.Run(k, style); }) : 1;
}

int Udp(const std::string& who, int64_t trips) {
  if (who == "epoll") {
    udpbounce::EpollBounce bounce;
    return bounce.Open() ? Timed(1, trips, [&](int64_t k) { return bounce.Run(k); }) : 1;
  }
  udpbounce::LibraryBounce bounce;
  const auto style = who == "raw" ? bounce::Receive::RawDataStream : bounce::Receive::DataArrival;
  return bounce.Open(style) ? Timed(1, trips, [&](int64_t k) { return bounce.Run(k); }) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string row = argc > 1 ? argv[1] : "";
  const std::string who = argc > 2 ? argv[2] : "";
  if (!(row == "many" && argc == 5) && !(row == "udp" && argc == 4)) {
    std::fprintf(stderr, "usage: per_message many epoll|libuv|raw|buffered CONNECTIONS ROUND_TRIPS\n"
                         "       per_message udp epoll|raw|buffered ROUND_TRIPS\n");
    return 2;
  }
  win::WSADATA data{};
  if (win::WSAStartup(win::WINSOCK_VERSION_1_1, &data) != 0) return 1;
  const int result = row == "many" ? Many(who, std::atoi(argv[3]), std::atoll(argv[4])) : Udp(who, std::atoll(argv[3]));
  win::WSACleanup();
  if (result != 0) std::fprintf(stderr, "per_message: the bounce could not be set up or stalled\n");
  return result;
}
