// nwSOCKS4 handlers that release the proxy object or the TCP object, or
// close the TCP object, inside each event, with more bytes behind the
// event in the same read.
#include "norvane5/nwSOCKS4.h"
#include "socks/ProxyReentrancy.h"

using namespace nwtest;

namespace {

using Scenario = ReentrancyScenario<nwSOCKS4>;

void Connect(nwSOCKS4& s) {
  s.RemoteHost("10.1.2.3");
  s.RemotePort("1080");
}
void Bind(nwSOCKS4& s) {
  Connect(s);
  s.Method(nwSOCKS4Bind);
}

const std::string kConnect = B({4, 1, 4, 56, 10, 1, 2, 3, 0});
const std::string kBind = B({4, 2, 4, 56, 10, 1, 2, 3, 0});
const std::string kGranted = B({0, 90, 156, 64, 10, 0, 0, 7});

const Scenario kScenarios[] = {
    {"Successful", "Successful", Connect, {{kConnect, {kGranted + "data"}}}},
    {"SuccessfulBind", "SuccessfulBind", Bind, {{kBind, {kGranted + kGranted + "data"}}}},
    {"HostConnected", "HostConnected", Bind, {{kBind, {kGranted + kGranted + "data"}}}},
    {"Data", "Data", Connect, {{kConnect, {kGranted + "data"}}}},
    {"ErrorWithClose", "Error(12006", Connect, {{kConnect, {B({0, 91, 0, 0, 0, 0, 0, 0}) + "more"}}}},
    {"ErrorBeforeTheRequest", "Error(12002",
     [](nwSOCKS4& s) {
       Connect(s);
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
    ::testing::Combine(::testing::ValuesIn(kScenarios),
                       ::testing::Values(Action::ReleaseProxy, Action::ReleaseTcp, Action::ReleaseBoth,
                                         Action::CloseTcp),
                       ::testing::Values(Style::Buffered, Style::Raw)),
    [](const auto& info) { return ReentrancyName(info); });

}  // namespace
