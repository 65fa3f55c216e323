// The messages that arrive on the shared notification window, and who
// subscribes to them.
#pragma once

#include "platform/win.h"

#include <cstdint>

namespace nw {

// A lookup of WSAAsyncGetHostByName/ByAddr ended: wParam the job handle,
// lParam error << 16 | needed length. Routed to the nwDNS whose job it is.
inline constexpr int32_t kLookupDoneMessage = 17427;
// WSAAsyncSelect on a TCP socket: wParam the socket, lParam error << 16 |
// event. Routed to the nwTCP that holds the socket.
inline constexpr int32_t kTcpSocketMessage = 17475;
// WSAAsyncSelect on a UDP socket: wParam the socket, lParam error << 16 |
// event (read or write). Routed to the nwUDP that holds the socket.
inline constexpr int32_t kUdpSocketMessage = 13379;
// An echo of IcmpSendEchoAsync ended: wParam the echo's job, lParam
// replies | status << 16. Routed to the echo in flight whose job it is.
inline constexpr int32_t kIcmpEchoMessage = 17491;
// The shared one-second tick. Every nwTCP and nwDNS.
inline constexpr int32_t kTimerTickMessage = win::WM_TIMER;

}  // namespace nw
