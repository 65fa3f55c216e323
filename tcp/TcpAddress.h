// What the TCP object asks the platform to tell it, and its port texts.
#pragma once

#include "core/NotifyMessages.h"
#include "core/SocketAddress.h"
#include "platform/win.h"

#include <cstdint>
#include <string>

namespace nw {

// read, write, out-of-band, connect, close
inline constexpr int32_t kConnectionEvents =
    win::FD_READ | win::FD_WRITE | win::FD_OOB | win::FD_CONNECT | win::FD_CLOSE;
inline constexpr int32_t kListenEvents = win::FD_ACCEPT | win::FD_CLOSE;

inline int32_t TcpService(const std::string& text) { return ServicePort(text, "TCP"); }

}  // namespace nw
