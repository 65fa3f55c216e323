// The sockets this layer has handed out and not yet closed, process-wide,
// with the thread that selects each one (WSAAsyncSelect). Consulted only
// when a socket is made, selected or closed, never per send or receive.
//
// It keeps closesocket from closing a descriptor that is not one of ours (a
// stale handle whose number Linux gave to a resolver or a pipe meanwhile),
// and it keeps a selected socket with the thread whose reactor watches it:
// only that thread may select it again or close it, because only there can
// its watch be removed and its queued notifications dropped.
#pragma once

#include "platform/win.h"

namespace win::detail {

// The lowest handle this layer hands out; anything below is refused unseen.
constexpr SOCKET kFirstHandle = 3;
// Sets WSAENOTSOCK as the last error and returns true.
bool FailBadHandle();
// True, with WSAENOTSOCK as the last error, for a handle below kFirstHandle.
// Inline: every socket call asks, and it is one comparison.
inline bool BadHandle(SOCKET s) { return s < kFirstHandle && FailBadHandle(); }

void AddSocket(SOCKET s);

enum class Claim { Granted, NotOurs, OtherThread };
// Makes the calling thread the one that selects s.
Claim ClaimSelection(SOCKET s);
// The thread that selected s gives it up (thread exit).
void DisownSelection(SOCKET s);
// Takes s out of the table for closing.
Claim RemoveSocket(SOCKET s);

}  // namespace win::detail
