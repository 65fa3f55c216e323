// Connects to a host with TLS, straight or through a SOCKS5 proxy, and
// prints what it sends back: for a /PATH the answer to an HTTP/1.1 GET of
// it (until the host closes), for any other LINE the first line that
// comes after the LINE was sent, without one the first line the host
// sends (a mail server's greeting). The hand-shake's outcome goes to
// standard error.
//   tls_fetch [-c CAFILE] [-x PROXY_HOST:PROXY_PORT] HOST PORT [/PATH | LINE]
#include <norvane5/norvane5.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string caFile, proxy;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    if (std::strcmp(argv[arg], "-c") == 0) caFile = argv[arg + 1];
    else if (std::strcmp(argv[arg], "-x") == 0) proxy = argv[arg + 1];
    else break;
  }
  if (argc - arg != 2 && argc - arg != 3) {
    std::fprintf(stderr, "usage: tls_fetch [-c CAFILE] [-x PROXY_HOST:PROXY_PORT] HOST PORT [/PATH | LINE]\n");
    return 2;
  }
  const std::string host = argv[arg], port = argv[arg + 1];
  const std::string what = argc - arg == 3 ? argv[arg + 2] : "";
  const std::string path = what.rfind('/', 0) == 0 ? what : "";

  auto tcp = nwTCP::New();
  auto tls = nwTLS::New();  // verifies the host's certificate and name by default
  tls->UseTCP(tcp);
  tls->CAFile(caFile);      // empty: the system's trust store alone
  tls->ServerName(host);
  auto socks = nwSOCKS5::New();
  socks->UseTCP(tcp);
  socks->Use(!proxy.empty());  // with Use on, the hand-shake starts at the proxy's success
  socks->RemoteHost(host);
  socks->RemotePort(port);

  int status = 1;
  std::string text;
  auto secured = tls->Secured.Connect([&] {
    std::fprintf(stderr, "%s %s, %s\n", tls->Protocol().c_str(), tls->Cipher().c_str(), tls->PeerSubject().c_str());
    if (!path.empty()) {
      tls->wsSendData("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    } else if (!what.empty()) {
      tls->wsSendData(what + "\r\n");
    }
  });
  auto arrival = tls->DataArrival.Connect([&](int32_t&) {
    nw::Variant data = std::string();
    tls->wsGetData(data);
    text += std::get<std::string>(data);
    if (!path.empty() || text.find('\n') == std::string::npos) return;
    std::printf("%s", text.substr(0, text.find('\n') + 1).c_str());
    status = 0;
    nw::QuitMessageLoop();
  });
  auto certificate = tls->CertificateError.Connect([](int32_t& code, std::string& reason, nw::Boolean&) {
    std::fprintf(stderr, "certificate refused (%d): %s\n", code, reason.c_str());
  });
  auto tlsFailed = tls->TLSError.Connect([](int32_t& code, std::string& reason) {
    std::fprintf(stderr, "TLS error %d: %s\n", code, reason.c_str());
  });
  auto socksFailed = socks->SOCKS5Error.Connect([](int32_t& code, std::string& reason) {
    std::fprintf(stderr, "SOCKS5 error %d: %s\n", code, reason.c_str());
  });
  auto failed = tcp->Error.Connect([](int32_t& code, std::string& reason) {
    std::fprintf(stderr, "error %d: %s\n", code, reason.c_str());
    nw::QuitMessageLoop();
  });
  auto closed = tcp->Closed.Connect([&] {
    if (!path.empty() && !text.empty()) {
      std::printf("%s", text.c_str());
      status = 0;
    }
    nw::QuitMessageLoop();
  });

  if (proxy.empty()) {
    tcp->wsConnect(host, port);
  } else {
    const auto colon = proxy.rfind(':');
    tcp->wsConnect(proxy.substr(0, colon), colon == std::string::npos ? "1080" : proxy.substr(colon + 1));
  }
  nw::RunMessageLoop();
  return status;
}
