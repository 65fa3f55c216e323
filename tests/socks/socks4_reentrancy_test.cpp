// nwSOCKS4 handlers that release the proxy object or the TCP object, or
// close the TCP object, inside each event, with more bytes behind the
// event in the same read.
#include "socks/ProxyReentrancy.h"
#include "socks/Socks4Script.h"

using namespace nwtest;

namespace {

using Scenario = ReentrancyScenario<nwSOCKS4>;

const Scenario kScenarios[] = {
    {"Successful", "Successful", Target, {{kConnect, {kGranted + "data"}}}},
    {"SuccessfulBind", "SuccessfulBind", Bind, {{kBind, {kGranted + kGranted + "data"}}}},
    {"HostConnected", "HostConnected", Bind, {{kBind, {kGranted + kGranted + "data"}}}},
    {"Data", "Data", Target, {{kConnect, {kGranted + "data"}}}},
    {"ErrorWithClose", "Error(12006", Target, {{kConnect, {B({0, 91, 0, 0, 0, 0, 0, 0}) + "more"}}}},
    {"ErrorBeforeTheRequest", "Error(12002",
     [](nwSOCKS4& s) {
       Target(s);
       s.RemotePort("70000");
     },
     {}},
};

class Socks4Reentrancy : public ::testing::TestWithParam<std::tuple<Scenario, Action, Style>> {};

TEST_P(Socks4Reentrancy, HandlerActs) {
  const auto& [scenario, action, style] = GetParam();
  RunReentrancy(scenario, action, style);
}

INSTANTIATE_TEST_SUITE_P(
    Socks4, Socks4Reentrancy,
    ReentrancyCases(kScenarios),
    [](const auto& testInfo) { return ReentrancyName(testInfo); });

}  // namespace
