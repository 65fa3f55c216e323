// Handlers of a proxy object's events that release the proxy object, the
// TCP object or both, or close the TCP object, while the proxy is still
// working on the bytes that raised the event. Run under AddressSanitizer,
// any use of what is gone shows.
#pragma once

#include "socks/SocksTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nwtest {

enum class Action { ReleaseProxy, ReleaseTcp, ReleaseBoth, CloseTcp };

inline const char* ActionName(Action a) {
  switch (a) {
    case Action::ReleaseProxy:
      return "ReleaseProxy";
    case Action::ReleaseTcp:
      return "ReleaseTcp";
    case Action::ReleaseBoth:
      return "ReleaseBoth";
    case Action::CloseTcp:
      return "CloseTcp";
  }
  return "";
}

template <class Proxy>
struct ReentrancyScenario {
  const char* name;
  const char* event;  // as ProxyLog names it: "Successful", "Data", "Error(..."
  std::function<void(Proxy&)> settings;
  Script script;
};

// Runs the scenario and acts once inside the named event.
template <class Proxy>
void RunReentrancy(const ReentrancyScenario<Proxy>& s, Action action, Style style) {
  auto tcp = nwTCP::New();
  tcp->UseBuffer(style == Style::Buffered);
  auto proxy = Proxy::New();
  proxy->UseTCP(tcp);
  s.settings(*proxy);
  std::weak_ptr<nwTCP> weakTcp = tcp;
  std::weak_ptr<Proxy> weakProxy = proxy;

  auto log = std::make_unique<ProxyLog<Proxy>>(*proxy, *tcp);
  ScriptedProxy server(*tcp);
  bool fired = false;
  std::size_t eventsWhenFired = 0;
  // A second recorder of the proxy's events, whose handler acts.
  std::vector<nw::Subscription> hooks;
  auto fire = [&](const std::string& event) {
    if (fired || event.rfind(s.event, 0) != 0) return;
    fired = true;
    eventsWhenFired = log->events.size();
    switch (action) {
      case Action::ReleaseProxy:
        proxy.reset();
        break;
      case Action::ReleaseTcp:
        tcp.reset();
        break;
      case Action::ReleaseBoth:
        proxy.reset();
        tcp.reset();
        break;
      case Action::CloseTcp:
        tcp->wsClose();
        break;
    }
  };
  Proxy& p = *proxy;
  hooks.push_back(p.Successful.Connect([&] { fire("Successful"); }));
  hooks.push_back(p.DataArrival.Connect([&](int32_t&) { fire("Data"); }));
  hooks.push_back(p.RawDataStream.Connect([&](nw::ByteArray&, int32_t&, nw::Boolean&) { fire("Data"); }));
  if constexpr (requires { p.ProxyError; }) {
    hooks.push_back(p.ProxyError.Connect([&](int32_t& code, std::string&) {
      fire("Error(" + std::to_string(code));
    }));
  } else if constexpr (requires { p.SOCKS5Error; }) {
    hooks.push_back(p.SuccessfulBind.Connect([&] { fire("SuccessfulBind"); }));
    hooks.push_back(p.SOCKS5Error.Connect([&](int32_t& code, std::string&) {
      fire("Error(" + std::to_string(code));
    }));
    hooks.push_back(p.SOCKS5HostConnected.Connect([&] { fire("HostConnected"); }));
    hooks.push_back(p.DebugSOCKS.Connect([&](std::string& text) { fire("Debug:" + text); }));
  } else {
    hooks.push_back(p.SuccessfulBind.Connect([&] { fire("SuccessfulBind"); }));
    hooks.push_back(p.SOCKS4Error.Connect([&](int32_t& code, std::string&) {
      fire("Error(" + std::to_string(code));
    }));
    hooks.push_back(p.SOCKSHostConnected.Connect([&] { fire("HostConnected"); }));
  }

  ASSERT_TRUE(server.Connect());
  ASSERT_TRUE(server.Play(s.script));
  ASSERT_TRUE(PumpUntil([&] { return fired; })) << "the event never came: " << testing::PrintToString(log->events);

  const bool tcpGone = action == Action::ReleaseTcp || action == Action::ReleaseBoth;
  const bool proxyGone = action == Action::ReleaseProxy || action == Action::ReleaseBoth;
  EXPECT_EQ(weakTcp.expired(), tcpGone);
  EXPECT_EQ(weakProxy.expired(), proxyGone);
  if (action != Action::ReleaseProxy) {
    // The connection ends with the TCP object's close or release.
    std::string ignored;
    EXPECT_TRUE(server.AwaitClientClose(ignored));
  }
  PumpFor(20ms);
  for (std::size_t i = eventsWhenFired; i < log->events.size(); ++i) {
    const std::string& e = log->events[i];
    if (proxyGone) {
      // Nothing at all from a proxy object that was let go.
      EXPECT_EQ(e, "Closed") << "after the handler acted";
    } else if (action == Action::CloseTcp) {
      // Nothing decoded or passed on from a closed connection (a close at
      // level 0 or 1 may still be reported as the proxy's).
      EXPECT_TRUE(e == "Closed" || e.rfind("Error(", 0) == 0) << e << " after the handler acted";
    }
  }
  if (auto held = weakProxy.lock()) {
    // A proxy object that stays can go on being used.
    EXPECT_EQ(held->Successful.HasHandlers(), true);
  }
  log.reset();
}

// Every scenario with every action in both receive styles.
template <class Scenario, std::size_t N>
auto ReentrancyCases(const Scenario (&scenarios)[N]) {
  return ::testing::Combine(::testing::ValuesIn(scenarios),
                            ::testing::Values(Action::ReleaseProxy, Action::ReleaseTcp, Action::ReleaseBoth,
                                              Action::CloseTcp),
                            ::testing::Values(Style::Buffered, Style::Raw));
}

// Test names: scenario, action, receive style.
template <class Info>
std::string ReentrancyName(const Info& info) {
  return std::string(std::get<0>(info.param).name) + "_" + ActionName(std::get<1>(info.param)) + "_" +
         StyleName(std::get<2>(info.param));
}

}  // namespace nwtest
