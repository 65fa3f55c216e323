// What the socket objects share in reporting errors, asking how much waits
// and counting bytes.
#pragma once

#include "norvane5/Boolean.h"
#include "norvane5/Event.h"

#include <cstdint>
#include <string>

namespace nw {

// The platform's last socket error; 0 when there is none and for
// would-block, which is never reported.
int32_t LastSockError();
// A platform error: the object's last-error pair is set first, then
// Error(code, its text) is raised. The result is ErrNumber as the handlers
// leave it.
int32_t ReportSockError(int32_t code, int32_t& lastCode, std::string& lastText,
                        Event<int32_t, std::string>& Error);
// The object's own conditions: Error only, the last-error pair stays.
void RaiseOwnError(Event<int32_t, std::string>& Error, int32_t code, const std::string& text);

// FIONREAD: the bytes waiting on a stream, the size of the next datagram;
// 0 when the platform cannot tell.
int32_t BytesWaiting(int32_t socket);

// Adds to a byte counter, which becomes 0 instead of passing the 32-bit
// signed range.
void CountInto(int32_t& counter, int32_t amount);

// Socket options as the options objects use them. Without a socket (handle
// 0 or -1) nothing reaches the platform; a failed write is silent and a
// failed read gives 0. Every value is a 4-byte integer; a Boolean is
// written as 1 only when it is exactly True (-1), and read back as the
// platform's value (1 for on).
bool HasSocket(int32_t handle);
void WriteOption(int32_t handle, int level, int option, int32_t value);
int32_t ReadOption(int32_t handle, int level, int option);
void WriteFlag(int32_t handle, int level, int option, Boolean value);
Boolean ReadFlag(int32_t handle, int level, int option);

}  // namespace nw
