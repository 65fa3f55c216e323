// The fixed English texts callers see for Winsock error numbers and ICMP
// echo statuses.
#pragma once

#include <cstdint>
#include <string>

namespace nw {

// "Unknown Error" for a number without a text.
std::string WinsockErrorText(int32_t code);
// "Error unknown" for a status without a text.
std::string IcmpStatusText(int32_t code);

// The text of errors::kIcmpEchoInFlight.
inline constexpr const char* kIcmpEchoInFlightText = "An echo is already in flight";

}  // namespace nw
