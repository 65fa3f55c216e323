// nwHTTPProxy handlers that release the proxy object or the TCP object, or
// close the TCP object, inside each event, with more bytes behind the
// event in the same read.
#include "norvane5/nwHTTPProxy.h"
#include "socks/ProxyReentrancy.h"

using namespace nwtest;

namespace {

using Scenario = ReentrancyScenario<nwHTTPProxy>;

void Target(nwHTTPProxy& p) {
  p.RemoteHost("10.1.2.3");
  p.RemotePort("1080");
}

const std::string kRequest = "CONNECT 10.1.2.3:1080 HTTP/1.1\r\nHost: 10.1.2.3:1080\r\n\r\n";
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

const Scenario kScenarios[] = {
    {"Successful", "Successful", Target, {{kRequest, {kEstablished + "data"}}}},
    {"Data", "Data", Target, {{kRequest, {kEstablished + "data"}}}},
    {"ErrorWithClose", "Error(14009", Target,
     {{kRequest, {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\nmore"}}}},
    {"ErrorBeforeTheRequest", "Error(14013",
     [](nwHTTPProxy& p) {
       p.RemoteHost("bad host");
       p.RemotePort("80");
     },
     {}},
};

class HttpReentrancy : public ::testing::TestWithParam<std::tuple<Scenario, Action, Style>> {};

TEST_P(HttpReentrancy, HandlerActs) {
  const auto& [scenario, action, style] = GetParam();
  RunReentrancy(scenario, action, style);
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpReentrancy,
    ::testing::Combine(::testing::ValuesIn(kScenarios),
                       ::testing::Values(Action::ReleaseProxy, Action::ReleaseTcp, Action::ReleaseBoth,
                                         Action::CloseTcp),
                       ::testing::Values(Style::Buffered, Style::Raw)),
    [](const auto& testInfo) { return ReentrancyName(testInfo); });

}  // namespace
