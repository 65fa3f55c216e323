// A line echo server: listens on the port given (default 7007, 0 for any
// free port), says which port on its first line of output, takes any
// number of connections and sends every byte back to where it came from.
// It runs until it is stopped. --6 listens for IPv6 clients alone, --any
// for IPv6 and IPv4 clients.
//   echo_server [--6|--any] [port]
#include "Usage.h"

#include <norvane5/norvane5.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// One accepted connection; it forgets itself when its peer goes.
class Echo {
 public:
  Echo(std::map<Echo*, std::unique_ptr<Echo>>& all, int32_t requestID) : all_(all), tcp_(nwTCP::New()) {
    tcp_->UseBuffer(false);  // the bytes come straight to RawDataStream
    raw_ = tcp_->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, nw::Boolean&) {
      bytes.resize(static_cast<size_t>(amount));  // the array has one spare element
      tcp_->wsSendData(bytes);
    });
    closed_ = tcp_->Closed.Connect([this] { tcp_->wsClose(); });
    state_ = tcp_->StateChange.Connect([this](nwTCPState& now, nwTCPState& before) {
      if (now == sckTCPClosed && before == sckTCPConnected) all_.erase(this);
    });
    tcp_->wsAccept(requestID);
  }

 private:
  std::map<Echo*, std::unique_ptr<Echo>>& all_;
  std::shared_ptr<nwTCP> tcp_;
  nw::Subscription raw_, closed_, state_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "echo_server [--6|--any] [PORT]";
  example::HelpWhenAsked(argc, argv, usage,
                         "Echoes every byte back to each client, on PORT (7007; 0 for any free port), until stopped; "
                         "--6 listens for IPv6 clients alone, --any for IPv6 and IPv4 clients.");
  int32_t family = nwAFInet;
  int first = 1;
  if (argc > 1 && (std::string(argv[1]) == "--6" || std::string(argv[1]) == "--any")) {
    family = std::string(argv[1]) == "--6" ? nwAFInet6 : nwAFUnspec;
    first = 2;
  }
  if (argc > first + 1) return example::WrongUsage(usage);
  const std::string port = argc > first ? argv[first] : "7007";
  std::map<Echo*, std::unique_ptr<Echo>> connections;

  auto listener = nwTCP::New();
  auto request =
      listener->ConnectionRequest.Connect([&](nw::Boolean& bAllow, int32_t& requestID, std::string&, int32_t&) {
        auto echo = std::make_unique<Echo>(connections, requestID);
        connections.emplace(echo.get(), std::move(echo));
        bAllow = true;
      });
  auto failed = listener->Error.Connect([](int32_t& number, std::string& text) {
    std::fprintf(stderr, "echo_server: error %d: %s\n", number, text.c_str());
    nw::QuitMessageLoop();
  });

  std::string lPort = port;
  listener->AddressFamily(family);
  listener->wsBind(lPort);
  if (listener->State() != sckTCPListening) return 1;
  std::printf("listening on %d\n", listener->LocalPort());
  std::fflush(stdout);
  nw::RunMessageLoop();
  return 1;
}
