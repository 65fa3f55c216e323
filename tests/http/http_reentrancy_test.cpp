// nwHTTPProxy handlers that release the proxy object or the TCP object, or
// close the TCP object, inside each event, with more bytes behind the
// event in the same read.
#include "http/HttpScript.h"
#include "socks/ProxyReentrancy.h"

using namespace nwtest;

namespace {

using Scenario = ReentrancyScenario<nwHTTPProxy>;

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
    ReentrancyCases(kScenarios),
    [](const auto& testInfo) { return ReentrancyName(testInfo); });

}  // namespace
