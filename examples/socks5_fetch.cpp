// Connects to a host through a SOCKS5 proxy and prints the first line the
// host sends; the proxy's progress goes to standard error.
//   socks5_fetch PROXY_HOST PROXY_PORT HOST PORT [USER PASSWORD]
#include "Usage.h"

#include <norvane5/norvane5.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  const char* usage = "socks5_fetch PROXY_HOST PROXY_PORT HOST PORT [USER PASSWORD]";
  example::HelpWhenAsked(argc, argv, usage,
                         "Connects to HOST:PORT through the SOCKS5 proxy and prints the first line it sends.");
  if (argc != 5 && argc != 7) return example::WrongUsage(usage);
  auto tcp = nwTCP::New();  // the connection, to the proxy and then through it
  auto socks = nwSOCKS5::New();
  socks->UseTCP(tcp);
  socks->Method(nwSOCKS5Connect);
  socks->RemoteHost(argv[3]);  // a name is resolved by the proxy
  socks->RemotePort(argv[4]);
  if (argc == 7) {
    socks->UserName(argv[5]);
    socks->PassWord(argv[6]);
  }
  socks->HandshakeTimeOut(30);  // give up on a proxy that stops answering
  socks->Use(true);

  int status = 1;
  std::string line;
  auto progress = socks->DebugSOCKS.Connect([](std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
  auto through = socks->Successful.Connect([] { std::fprintf(stderr, "connected through the proxy\n"); });
  // Once the proxy is through, the host's bytes come as the proxy object's
  // data, so a line may arrive in pieces (or with the proxy's last reply).
  auto arrival = socks->DataArrival.Connect([&](int32_t&) {
    nw::Variant data = std::string();
    tcp->wsGetData(data);
    line += std::get<std::string>(data);
    if (line.find('\n') == std::string::npos) return;
    std::printf("%s", line.substr(0, line.find('\n') + 1).c_str());
    status = 0;
    nw::QuitMessageLoop();
  });
  auto refused = socks->SOCKS5Error.Connect([](int32_t& code, std::string& text) {
    std::fprintf(stderr, "SOCKS5 error %d: %s\n", code, text.c_str());
    nw::QuitMessageLoop();
  });
  auto failed = tcp->Error.Connect([](int32_t& code, std::string& text) {
    std::fprintf(stderr, "error %d: %s\n", code, text.c_str());
    nw::QuitMessageLoop();
  });
  auto closed = tcp->Closed.Connect([] { nw::QuitMessageLoop(); });

  tcp->wsConnect(argv[1], argv[2]);
  nw::RunMessageLoop();
  return status;
}
