// What the socket calls tell WSAAsyncSelect's bookkeeping (async_select.cpp).
// Each Note* call acts on the calling thread's selection of the socket and
// does nothing for a socket this thread has not selected; none makes a
// system call on the common paths. Only platform files include this.
#pragma once

#include "platform/inet_address.h"
#include "platform/win.h"

namespace win::detail {

// A connect ended with `result` (0 or -1) and, for -1, `error` (an errno).
void NoteConnect(SOCKET s, int result, int error);
void NoteListen(SOCKET s);
// An accept on the listening socket s gave `accepted`, or INVALID_SOCKET
// with `error` (an errno).
void NoteAccept(SOCKET s, SOCKET accepted, int error);
// A send failed with `error` (an errno; EAGAIN means would-block).
void NoteSendFailed(SOCKET s, int error);
// A send took only part of what it was given: the socket's buffer is full,
// as the would-block of the next send would show.
void NoteSendShort(SOCKET s);
// A receive of at most `len` bytes with Winsock `flags` gave `result`, and
// `error` (an errno) when result is -1.
void NoteReceive(SOCKET s, int len, int flags, long result, int error);
// FIONREAD found `waiting` bytes.
void NoteInquiry(SOCKET s, uint32_t waiting);
void NoteShutdown(SOCKET s, int how);

// FIONREAD of a socket this thread selected, answered by reading ahead
// into the selection (it notes the inquiry itself): a datagram socket's
// waiting datagrams, a connected stream's bytes into the selection's own
// buffer. False when the kernel is to be asked.
bool InquireAhead(SOCKET s, uint32_t* waiting);

// Which read-ahead served a receive.
enum class Ahead { None, Datagram, Stream };
// A receive served from what this thread's selection of s read ahead, and
// noted as every receive is. Datagram: *result the bytes copied (at most
// len), the sender in *from when it is given, *cut when the datagram was
// longer than len. Stream: *result the bytes, or -1 and *error an errno.
// None when nothing was read ahead; the caller then asks the kernel and
// notes the receive itself.
Ahead ReceiveAhead(SOCKET s, char* buf, int len, int flags, InetAddress* from, long* result, int* error,
                   bool* cut);
// True while this thread's selection of the stream socket s has seen its
// connection complete and no hang-up, error, failed transfer or shutdown
// since; answered without a system call.
bool ConnectionHolds(SOCKET s);
// True while s has a registration with a non-zero event mask on this thread.
bool SelectionActive(SOCKET s);
// For closesocket: stops watching s and drops every notification of s still
// queued, so that none reaches a later socket that gets the same number.
void ForgetSelection(SOCKET s);

}  // namespace win::detail
