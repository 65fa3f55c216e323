// Uses the public core classes through libnorvane5.so alone; exits non-zero
// with a line on stderr for each check that fails.
#include "norvane5/norvane5.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "link check failed: %s\n", what);
    ++failures;
  }
}

class Subscriber : public nwSubclass {};

}  // namespace

int main() {
  auto window = nwhWnd::New();
  Check(window->Handle() == 0, "a new nwhWnd owns no window");
  window->Create();
  Check(window->Handle() != 0, "nwhWnd::Create gives a handle");
  window->Destroy();
  Check(window->Handle() == 0, "nwhWnd::Destroy forgets the handle");

  auto info = nwWinsockInfo::New();
  Check(static_cast<bool>(info->Usable()), "the session starts");
  Check(info->Usable() == nw::Boolean(true), "Usable reads True (-1)");
  Check(info->VersionMajor() == 1 && info->VersionMinor() == 1, "Winsock 1.1 is in use");
  Check(info->Library() == "ws2_32.dll", "Library names the Winsock library");
  Check(!info->MachineName().empty(), "the machine has a name");

  auto subscriber = std::make_shared<Subscriber>();
  Check(subscriber->MsgResponse() == emrConsume, "a subscriber starts with emrConsume");
  subscriber->MsgResponse(emrPostProcess);
  Check(subscriber->MsgResponse() == emrPostProcess, "MsgResponse keeps what is written");
  Check(subscriber->WindowProc(0, 0, 0, 0) == 0, "the base WindowProc answers 0");

  auto tcp = nwTCP::New();
  auto socks5 = nwSOCKS5::New();
  auto socks4 = nwSOCKS4::New();
  socks5->UseTCP(tcp);
  int refusals = 0;
  auto refused = socks4->SOCKS4Error.Connect([&](int32_t& code, std::string&) { refusals += code == 12014; });
  socks4->UseTCP(tcp);
  Check(refusals == 1, "the proxy objects share the in-use mark");
  Check(socks5->SOCKSUsedPort() == "-1" && socks4->SOCKS4BindedPort() == "-1",
        "the proxy objects start with no reported address");
  auto http = nwHTTPProxy::New();
  int httpRefusals = 0;
  auto httpRefused = http->ProxyError.Connect([&](int32_t& code, std::string&) { httpRefusals += code == 14016; });
  http->UseTCP(tcp);
  Check(httpRefusals == 1, "the HTTP proxy object shares the in-use mark");
  nw::ProxyUrl url;
  std::string why;
  Check(nw::ParseProxyUrl("socks5h://user:p%40ss@proxy.example:1081", url, why) && url.port == "1081" &&
            url.userName == "user" && url.passWord == "p@ss",
        "a proxy URL is read");

  auto ident = nwIDENTD::New();
  int stopped = 0;
  auto onStop = ident->StoppedIdent.Connect([&] { ++stopped; });
  Check(ident->Port() == "113" && ident->UserID() == "nw", "a new ident server has its defaults");
  ident->Enable(false);
  Check(stopped == 1, "switching the ident server off raises StoppedIdent");
  ident.reset();
  Check(stopped == 2, "releasing the ident server stops it");

  auto udp = nwUDP::New();
  int changes = 0;
  auto onChange = udp->StateChange.Connect([&](nwUDPState& now, nwUDPState&) { changes += now == sckUDPListening; });
  udp->wsBind();
  Check(changes == 1 && !udp->LocalPort().empty(), "an nwUDP binds a port of the platform's choice");
  Check(udp->SocketOptions()->Handle() == udp->SocketHandle() && udp->SocketOptions()->IsBinded() == nw::Boolean(true),
        "the UDP options hold the bound socket");
  udp.reset();

  auto echo = nwICMPEcho::New();
  Check(echo->Data() == "Ping" && echo->TTL() == 255, "a new nwICMPEcho");
  echo->RemoteHost("127.0.0.1");
  Check(echo->RemoteHostLong() == 0x0100007F, "nwICMPEcho reads its address");
  echo->TimeOut(0);
  Check(echo->TimeOut() == 500, "nwICMPEcho's TimeOut keeps its default for 0");
  auto tracert = nwICMPTracert::New();
  int traced = 0;
  auto onTrace = tracert->TraceComplete.Connect([&](nw::Boolean& reached) { traced += reached ? 2 : 1; });
  tracert->Start();  // no RemoteHost: over at once
  Check(traced == 1 && tracert->MaxHops() == 30, "an nwICMPTracert without a host ends not reached");
  tracert.reset();
  echo.reset();

  info.reset();
  nw::DoEvents();
  if (failures == 0) std::puts("link check passed");
  return failures == 0 ? 0 : 1;
}
