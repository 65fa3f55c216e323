// Connects to a host through the proxy a URL names and prints the first
// line the host sends, the way curl users give a proxy:
//   proxy_fetch HOST PORT [PROXY_URL]
// Without PROXY_URL the proxy comes from https_proxy, HTTPS_PROXY,
// all_proxy or ALL_PROXY, the first that is set (as curl reads them for a
// TLS host). socks4://, socks4a://, socks5://, socks5h:// and http://, with
// user:password@ when the proxy wants them.
#include <norvane5/norvane5.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string ProxyFromEnvironment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Runs the loop until the host's first line came through the proxy; the
// proxy object's error event is `failure`.
template <class Proxy>
int Fetch(const std::shared_ptr<nwTCP>& tcp, Proxy& proxy, nw::Event<int32_t, std::string>& failure,
          const nw::ProxyUrl& url) {
  int status = 1;
  std::string line;
  bool through = false;
  auto success = proxy.Successful.Connect([&] {
    through = true;
    std::fprintf(stderr, "connected through the proxy\n");
  });
  // The host's bytes come as the proxy object's data, a line perhaps in
  // pieces (or with the proxy's last reply).
  auto arrival = proxy.DataArrival.Connect([&](int32_t&) {
    nw::Variant data = std::string();
    tcp->wsGetData(data);
    line += std::get<std::string>(data);
    if (line.find('\n') == std::string::npos) return;
    std::printf("%s", line.substr(0, line.find('\n') + 1).c_str());
    status = 0;
    nw::QuitMessageLoop();
  });
  auto refused = failure.Connect([](int32_t& code, std::string& text) {
    std::fprintf(stderr, "proxy error %d: %s\n", code, text.c_str());
    nw::QuitMessageLoop();
  });
  auto failed = tcp->Error.Connect([](int32_t& code, std::string& text) {
    std::fprintf(stderr, "error %d: %s\n", code, text.c_str());
    nw::QuitMessageLoop();
  });
  // An HTTP proxy that closes after asking for credentials is connected to
  // again by the proxy object: only a close once through ends the program.
  auto closed = tcp->Closed.Connect([&] {
    if (through) nw::QuitMessageLoop();
  });
  proxy.HandshakeTimeOut(30);  // give up on a proxy that stops answering
  tcp->wsConnect(url.host, url.port);
  nw::RunMessageLoop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: proxy_fetch HOST PORT [PROXY_URL]\n");
    return 2;
  }
  const std::string text = argc == 4 ? argv[3] : ProxyFromEnvironment();
  if (text.empty()) {
    std::fprintf(stderr, "no proxy: give a URL or set https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY\n");
    return 2;
  }
  nw::ProxyUrl url;
  std::string why;
  if (!nw::ParseProxyUrl(text, url, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  std::string host = argv[1];
  const std::string port = argv[2];
  auto tcp = nwTCP::New();  // the connection, to the proxy and then through it

  switch (url.scheme) {
    case nw::ProxyScheme::Http: {
      auto http = nwHTTPProxy::New();
      http->UseTCP(tcp);
      http->RemoteHost(host);
      http->RemotePort(port);
      http->UserName(url.userName);
      http->PassWord(url.passWord);
      http->Preemptive(true);  // as curl sends Basic credentials from a URL
      return Fetch(tcp, *http, http->ProxyError, url);
    }
    case nw::ProxyScheme::Socks5:
    case nw::ProxyScheme::Socks5h: {
      if (!url.proxyResolves) {
        // socks5://: the name is looked up here, the proxy gets the address.
        host = nwSyncDNS::New()->SyncDNS(host);
        if (host == "-1") {
          std::fprintf(stderr, "cannot resolve %s\n", argv[1]);
          return 1;
        }
      }
      auto socks = nwSOCKS5::New();
      socks->UseTCP(tcp);
      socks->RemoteHost(host);
      socks->RemotePort(port);
      socks->UserName(url.userName);
      socks->PassWord(url.passWord);
      return Fetch(tcp, *socks, socks->SOCKS5Error, url);
    }
    case nw::ProxyScheme::Socks4:
    case nw::ProxyScheme::Socks4a: {
      if (url.proxyResolves) std::fprintf(stderr, "socks4a: nwSOCKS4 resolves the name itself (SOCKS4)\n");
      auto socks = nwSOCKS4::New();
      socks->UseTCP(tcp);
      socks->RemoteHost(host);
      socks->RemotePort(port);
      socks->UserName(url.userName);
      return Fetch(tcp, *socks, socks->SOCKS4Error, url);
    }
  }
  return 2;
}
