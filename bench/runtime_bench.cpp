// The runtime on the paths every delivered message takes: raising an event
// to its handlers and turning a caller's data into text and bytes.
#include "norvane5/Event.h"
#include "norvane5/Variant.h"
#include "runtime/Raise.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void EventRaise(benchmark::State& state) {
  nw::Event<int32_t, std::string> event;
  std::vector<nw::Subscription> subscriptions;
  int64_t calls = 0;
  for (int64_t i = 0; i < state.range(0); ++i) {
    subscriptions.push_back(event.Connect([&calls](int32_t& n, std::string&) { calls += n; }));
  }
  int32_t number = 1;
  std::string text = "error text";
  for (auto _ : state) {
    nw::Raise(event, number, text);
    benchmark::DoNotOptimize(calls);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EventRaise)->Arg(1)->Arg(4)->Arg(32);

// A handler that connects and disconnects during the raise, as a protocol
// object hooking into its TCP object's events does.
void EventRaiseWithChurn(benchmark::State& state) {
  nw::Event<> event;
  nw::Subscription transient;
  auto steady = event.Connect([&] {
    transient = event.Connect([] {});
  });
  for (auto _ : state) nw::Raise(event);
}
BENCHMARK(EventRaiseWithChurn);

void VariantToText(benchmark::State& state, nw::Variant value) {
  for (auto _ : state) benchmark::DoNotOptimize(nw::ToText(value));
}
BENCHMARK_CAPTURE(VariantToText, Int32, nw::Variant(int32_t{-123456}));
BENCHMARK_CAPTURE(VariantToText, Double, nw::Variant(0.1 + 0.2));
BENCHMARK_CAPTURE(VariantToText, Float, nw::Variant(1.0f / 3));

void TextToBytesAndBack(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(nw::BytesToText(nw::TextToBytes(text)));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TextToBytesAndBack)->Arg(64)->Arg(8192);

}  // namespace
