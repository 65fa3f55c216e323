// The fixed English texts callers see for Winsock error numbers, ICMP
// echo statuses and nwTLS's errors.
#pragma once

#include <cstdint>
#include <string>

namespace nw {

// "Unknown Error" for a number without a text.
std::string WinsockErrorText(int32_t code);
// "Error unknown" for a status without a text.
std::string IcmpStatusText(int32_t code);
// nwTLS's numbers (13001 and on); "Unknown Error" for any other.
std::string TlsErrorText(int32_t code);

// The text of errors::kIcmpEchoInFlight.
inline constexpr const char* kIcmpEchoInFlightText = "An echo is already in flight";

}  // namespace nw
