// The test-only fault control. Nothing is kept for a thread until it first
// uses the control; until then FaultHit (fault_hook.h) is one thread_local
// pointer test.
// From that first use on, every consulted call is counted, so a test that
// wants exact counts calls Reset before the calls it counts.
//
// Failures armed for one call are used up in the order they were armed.
// Window and timer calls have no last error of their own in this layer: for
// them only the failure itself is forced.

#include "platform/fault.h"
#include "platform/fault_hook.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace win::detail {
namespace {

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <class T>
using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

}  // namespace

struct FaultControl {
  ByName<std::deque<int>> armed;  // call -> errors of its next failures
  ByName<int> calls;
  std::optional<WSADATA> fed;
};

namespace {

FaultControl* Control() { return PerThread<FaultControl>::Get(); }

}  // namespace

bool FaultHitCounted(const char* call, int* error) {
  FaultControl* control = PerThread<FaultControl>::Find();
  if (control == nullptr) return false;
  const std::string_view name(call);
  auto counted = control->calls.find(name);
  if (counted == control->calls.end()) counted = control->calls.emplace(name, 0).first;
  ++counted->second;
  const auto armed = control->armed.find(name);
  if (armed == control->armed.end()) return false;
  if (error != nullptr) *error = armed->second.front();
  armed->second.pop_front();
  if (armed->second.empty()) control->armed.erase(armed);
  return true;
}

const WSADATA* FedWsaData() {
  const FaultControl* control = PerThread<FaultControl>::Find();
  return control != nullptr && control->fed ? &*control->fed : nullptr;
}

}  // namespace win::detail

namespace win::fault {

void FailNext(const std::string& call, int error) {
  if (auto* control = detail::Control()) control->armed[call].push_back(error);
}

void FeedWsaData(const WSADATA& data) {
  if (auto* control = detail::Control()) control->fed = data;
}

void ClearWsaData() {
  if (auto* control = detail::Control()) control->fed.reset();
}

int Calls(const std::string& call) {
  const auto* control = detail::Control();
  if (control == nullptr) return 0;
  const auto it = control->calls.find(call);
  return it != control->calls.end() ? it->second : 0;
}

void Reset() {
  if (auto* control = detail::Control()) *control = detail::FaultControl{};
}

}  // namespace win::fault
