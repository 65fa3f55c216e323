// A whole program: a listener, a client that connects to it over loopback
// and says hello, and the accepted connection printing what arrives. It
// ends by itself.
#include <norvane5/norvane5.h>

#include <cstdio>
#include <string>

int main() {
  auto listener = nwTCP::New();
  auto accepted = nwTCP::New();
  auto client = nwTCP::New();
  int status = 1;

  auto request = listener->ConnectionRequest.Connect(
      [&](nw::Boolean& bAllow, int32_t& requestID, std::string& hIP, int32_t& hPort) {
        std::printf("connection from %s:%d\n", hIP.c_str(), hPort);
        accepted->wsAccept(requestID);
        bAllow = true;  // left False, the connection would be closed again
      });
  auto arrival = accepted->DataArrival.Connect([&](int32_t&) {
    nw::Variant data = std::string();
    accepted->wsGetData(data);
    std::printf("received: %s", std::get<std::string>(data).c_str());
    status = 0;
    nw::QuitMessageLoop();
  });
  auto connected = client->Connected.Connect([&] { client->wsSendData("hello, norvane5\n"); });
  auto failed = client->Error.Connect([&](int32_t& number, std::string& text) {
    std::printf("error %d: %s\n", number, text.c_str());
    nw::QuitMessageLoop();
  });

  listener->wsBind();  // LocalPort 0: the system picks a free port
  client->wsConnect("127.0.0.1", std::to_string(listener->LocalPort()));
  nw::RunMessageLoop();
  return status;
}
