// nwSOCKS5 handlers that release the proxy object or the TCP object, or
// close the TCP object, inside each event; the events come with more bytes
// behind them in the same read, so the object has work left when they
// return.
#include "socks/ProxyReentrancy.h"
#include "socks/Socks5Script.h"

using namespace nwtest;

namespace {

using Scenario = ReentrancyScenario<nwSOCKS5>;

const Scenario kScenarios[] = {
    {"Successful", "Successful", Target, {{kGreeting, {B({5, 0})}}, {kConnect, {kGranted + "data"}}}},
    {"SuccessfulBind", "SuccessfulBind", Bind, {{kGreeting, {B({5, 0})}}, {kBind, {kGranted + kGranted + "data"}}}},
    {"HostConnected", "HostConnected", Bind, {{kGreeting, {B({5, 0})}}, {kBind, {kGranted + kGranted + "data"}}}},
    {"Data", "Data", Target, {{kGreeting, {B({5, 0})}}, {kConnect, {kGranted + "data"}}}},
    {"ErrorWithClose", "Error(11215", Target,
     {{kGreeting, {B({5, 0})}}, {kConnect, {B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}) + "more"}}}},
    {"ErrorOfSelection", "Error(11204", Target, {{kGreeting, {B({5, 0, 9, 9})}}}},
    {"FirstDebugText", "Debug:Connected to SOCKS5", Target, {}},
    {"DebugTextBeforeTheRequest", "Debug:SOCKS5 needs no negotiation", Target, {{kGreeting, {B({5, 0})}}}},
    {"DebugTextWhileParsing", "Debug:SOCKS5 returned host information, [parsing]", Target,
     {{kGreeting, {B({5, 0})}}, {kConnect, {kGranted + "data"}}}},
    {"DebugTextAfterBind", "Debug:SOCKS5 binded random port", Bind,
     {{kGreeting, {B({5, 0})}}, {kBind, {kGranted + kGranted + "data"}}}},
};

class Socks5Reentrancy : public ::testing::TestWithParam<std::tuple<Scenario, Action, Style>> {};

TEST_P(Socks5Reentrancy, HandlerActs) {
  const auto& [scenario, action, style] = GetParam();
  RunReentrancy(scenario, action, style);
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, Socks5Reentrancy,
    ReentrancyCases(kScenarios),
    [](const auto& testInfo) { return ReentrancyName(testInfo); });

}  // namespace
