// Our stand-in for the parts of Winsock 1.1, the window manager and the kernel
// that the library calls, built on POSIX (epoll, timerfd, eventfd, sockets,
// getaddrinfo). Everything lives in namespace win so that the emulated names
// (win::socket, win::bind, ...) never clash with the POSIX functions.
//
// The numbers are those the library expects: Winsock error numbers, socket
// option levels 0xFFFF and 6 with Winsock option numbers, FD_* event bits and
// window message numbers. Constants whose plain Winsock name is also a POSIX
// macro (SOL_SOCKET, FIONREAD, AF_INET, ...) carry a WS_ prefix.
//
// Threads: windows, timers and async selections belong to the thread that
// made them; each such thread has one reactor that gathers posted messages,
// socket readiness and timer expiries. Messages posted to a window are
// delivered later, one at a time, in posting order, on the owning thread,
// through the window's current procedure; posting never runs a procedure
// before it returns. Host lookups run on a bounded pool of platform threads
// whose answers become messages posted to the owning thread.
#pragma once

#include <cstddef>
#include <cstdint>

// glibc turns these into macros when optimising; ours are functions.
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

namespace win {

using HWND = int32_t;
using WPARAM = int32_t;
using LPARAM = int32_t;
using LRESULT = int32_t;
using LONG_PTR = intptr_t;
using SOCKET = int32_t;
using HANDLE = int32_t;  // job handles of the async host lookups; ICMP handles

using WNDPROC = LRESULT (*)(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------- windows --

constexpr int32_t GWL_WNDPROC = -4;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr int32_t WM_TIMER = 275;

// The desktop: a fixed, non-zero handle that belongs to no thread.
HWND GetDesktopWindow();

// Only the system class "Button" is known (compared without case); its
// default procedure does nothing visible and returns 0 for every message.
// Handles are non-zero and never reused while the process lives. Returns 0
// on failure (unknown class).
HWND CreateWindowExA(uint32_t exStyle, const char* className, const char* windowName,
                     uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                     HWND parent, int32_t childId, LONG_PTR instance, void* createParam);

// Destroys a window of the calling thread: its props, its timers and the
// messages still queued for it go with it. False for a handle that is not
// a window of this thread.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// Thread id of the window's owner (0 for no window); *processId, when given,
// receives the owning process.
uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* processId);
uint32_t GetCurrentProcessId();

// Index GWL_WNDPROC only: installs a new procedure (a WNDPROC cast to
// LONG_PTR) and returns the previous one; 0 on failure.
LONG_PTR SetWindowLongA(HWND hwnd, int32_t index, LONG_PTR newValue);
LRESULT CallWindowProcA(LONG_PTR proc, HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam);

// A store of named values per window, wide enough for a procedure address or
// an object reference. An absent name reads 0; RemovePropA returns the value.
LONG_PTR GetPropA(HWND hwnd, const char* name);
bool SetPropA(HWND hwnd, const char* name, LONG_PTR value);
LONG_PTR RemovePropA(HWND hwnd, const char* name);
// A window's owner may answer some names itself, producing their values
// when they are read instead of storing them: GetPropA asks the reader
// first, and a name it knows (*known set) reads what it answers, whatever
// the store holds. Null removes the reader; false when hwnd is not a window
// of this thread.
using PropReader = LONG_PTR (*)(HWND hwnd, const char* name, bool* known);
bool SetPropReader(HWND hwnd, PropReader reader);

// Queues a message for the window's owning thread; safe from any thread.
// False when hwnd is not a window.
bool PostMessageA(HWND hwnd, int32_t msg, WPARAM wParam, LPARAM lParam);

// Posts WM_TIMER (wParam = the timer id, lParam 0) to hwnd every elapseMs.
// With requestedId 0 a new non-zero id is chosen; the callback must be null.
// Returns the id, 0 on failure.
int32_t SetTimer(HWND hwnd, int32_t requestedId, uint32_t elapseMs, void* callback);
bool KillTimer(HWND hwnd, int32_t id);

uint32_t GetTickCount();
void Sleep(uint32_t milliseconds);

// The hosting runtime's instance handle of the library (never 0).
LONG_PTR LibraryInstance();

// ----------------------------------------------------------- message loop --
// One reactor per thread. "Pending" means a queued message, a ready socket
// whose event is armed, an expired timer or a finished host lookup.

// Gathers what the kernel has ready without blocking, then delivers the
// messages queued at that moment (not those posted while delivering). While
// posted messages keep the queue busy the kernel is asked once per 64
// deliveries rather than on every call.
void PumpOnce();
// Blocks until something is pending or timeoutMs passes (-1: no limit);
// true when something is pending. Delivers nothing.
bool WaitPending(int32_t timeoutMs);
// Delivers until QuitLoop is called; sleeps in the kernel while idle.
void RunLoop();
void QuitLoop();
// A descriptor that is readable whenever anything is pending for this
// thread, for a toolkit's own loop; pair it with PumpOnce.
int LoopFd();

// --------------------------------------------------------------- winsock --

constexpr uint16_t WINSOCK_VERSION_1_1 = 0x0101;

struct WSADATA {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  int16_t iMaxSockets;  // read as unsigned by the library
  int16_t iMaxUdpDg;    // read as unsigned by the library
  char* lpVendorInfo;
};

// Winsock error numbers (the library's texts are keyed on these).
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr int WS_AF_UNSPEC = 0;
constexpr int WS_AF_INET = 2;
constexpr int WS_AF_INET6 = 23;
constexpr int WS_SOCK_STREAM = 1;
constexpr int WS_SOCK_DGRAM = 2;
constexpr int WS_IPPROTO_IP = 0;
constexpr int WS_IPPROTO_TCP = 6;
constexpr int WS_IPPROTO_UDP = 17;
constexpr uint32_t WS_INADDR_ANY = 0;
constexpr uint32_t WS_INADDR_NONE = 0xFFFFFFFFu;

constexpr int WS_SD_RECEIVE = 0;
constexpr int WS_SD_SEND = 1;
constexpr int WS_SD_BOTH = 2;

constexpr int WS_MSG_OOB = 1;
constexpr int WS_MSG_PEEK = 2;
constexpr int WS_MSG_DONTROUTE = 4;

constexpr int32_t WS_FIONREAD = 0x4004667F;
constexpr int32_t WS_FIONBIO = static_cast<int32_t>(0x8004667E);

// Option levels and numbers as Winsock numbers them; the platform maps them
// to Linux in one table. An option Linux lacks fails with WSAENOPROTOOPT.
constexpr int WS_SOL_SOCKET = 0xFFFF;
constexpr int WS_SO_DEBUG = 0x0001;
constexpr int WS_SO_ACCEPTCONN = 0x0002;
constexpr int WS_SO_REUSEADDR = 0x0004;
constexpr int WS_SO_KEEPALIVE = 0x0008;
constexpr int WS_SO_DONTROUTE = 0x0010;
constexpr int WS_SO_BROADCAST = 0x0020;
constexpr int WS_SO_USELOOPBACK = 0x0040;
constexpr int WS_SO_LINGER = 0x0080;
constexpr int WS_SO_OOBINLINE = 0x0100;
constexpr int WS_SO_SNDBUF = 0x1001;
constexpr int WS_SO_RCVBUF = 0x1002;
constexpr int WS_SO_SNDLOWAT = 0x1003;
constexpr int WS_SO_RCVLOWAT = 0x1004;
constexpr int WS_SO_SNDTIMEO = 0x1005;  // milliseconds
constexpr int WS_SO_RCVTIMEO = 0x1006;  // milliseconds
constexpr int WS_SO_ERROR = 0x1007;
constexpr int WS_SO_TYPE = 0x1008;
constexpr int WS_TCP_NODELAY = 0x0001;  // at level WS_IPPROTO_TCP
constexpr int WS_IP_TTL = 4;             // at level WS_IPPROTO_IP
constexpr int WS_IP_MULTICAST_TTL = 10;  // at level WS_IPPROTO_IP
// At level WS_IPPROTO_IPV6. An IPv6 socket starts IPv6-only, as in
// Winsock; V6ONLY 0 lets IPv4 peers in as mapped addresses (::ffff:a.b.c.d).
constexpr int WS_IPPROTO_IPV6 = 41;
constexpr int WS_IPV6_UNICAST_HOPS = 4;
constexpr int WS_IPV6_MULTICAST_HOPS = 10;
constexpr int WS_IPV6_V6ONLY = 27;

// Event bits of WSAAsyncSelect, in the low 16 bits of lParam.
constexpr int32_t FD_READ = 0x01;
constexpr int32_t FD_WRITE = 0x02;
constexpr int32_t FD_OOB = 0x04;
constexpr int32_t FD_ACCEPT = 0x08;
constexpr int32_t FD_CONNECT = 0x10;
constexpr int32_t FD_CLOSE = 0x20;

#pragma pack(push, 1)
struct IN_ADDR {
  uint32_t s_addr;  // network byte order
};
struct SOCKADDR {
  uint16_t sa_family;
  char sa_data[14];
};
// The 16-byte IPv4 socket address: family, port (network order), address
// (network order), eight zero bytes.
struct SOCKADDR_IN {
  int16_t sin_family;
  uint16_t sin_port;
  IN_ADDR sin_addr;
  char sin_zero[8];
};
struct IN6_ADDR {
  uint8_t Byte[16];
};
// The 28-byte IPv6 socket address: family, port (network order), flow
// information, address, scope (the interface of a link-local address).
struct SOCKADDR_IN6 {
  int16_t sin6_family;
  uint16_t sin6_port;
  uint32_t sin6_flowinfo;
  IN6_ADDR sin6_addr;
  uint32_t sin6_scope_id;
};
// Linger as two 16-bit fields.
struct LINGER {
  uint16_t l_onoff;
  uint16_t l_linger;
};
#pragma pack(pop)
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR) == 16 && sizeof(LINGER) == 4);
static_assert(sizeof(SOCKADDR_IN6) == 28);

// Host record with native pointers. In an async lookup's buffer every
// pointer points inside that buffer.
struct HOSTENT {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list;
};
// One address of an address look-up, in a null-ended chain. In an async
// look-up's buffer every pointer points inside that buffer.
struct ADDRINFOA {
  int32_t ai_flags;
  int32_t ai_family;  // WS_AF_INET or WS_AF_INET6
  int32_t ai_socktype;
  int32_t ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;  // the official name, on the first entry only
  SOCKADDR* ai_addr;   // a SOCKADDR_IN or SOCKADDR_IN6 of ai_addrlen bytes
  ADDRINFOA* ai_next;
};
struct SERVENT {
  char* s_name;
  char** s_aliases;
  int16_t s_port;  // network byte order
  char* s_proto;
};

// Process-wide use count as in Winsock: socket calls fail with
// WSANOTINITIALISED while it is 0. Returns 0 or an error number.
int WSAStartup(uint16_t versionRequested, WSADATA* data);
int WSACleanup();
// The calling thread's last error as a Winsock number. errno and resolver
// codes are mapped in one table; a non-blocking connect in progress reads
// WSAEWOULDBLOCK.
int WSAGetLastError();
void WSASetLastError(int error);

// Socket handles are Linux descriptors, never 0, 1 or 2.
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int bind(SOCKET s, const SOCKADDR* name, int nameLen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SOCKADDR* addr, int* addrLen);
int connect(SOCKET s, const SOCKADDR* name, int nameLen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int toLen);
int recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR* from, int* fromLen);
int ioctlsocket(SOCKET s, int32_t cmd, uint32_t* argp);
int getpeername(SOCKET s, SOCKADDR* name, int* nameLen);
// Whether s has a peer, as a getpeername that succeeds says, without a
// system call while this thread's WSAAsyncSelect bookkeeping of s knows the
// connection holds. That bookkeeping hears of a reset only at the next
// wake-up: a send that fails after a true answer has to ask getpeername.
// Forced failures of getpeername apply.
bool HasPeer(SOCKET s);
int getsockname(SOCKET s, SOCKADDR* name, int* nameLen);
int setsockopt(SOCKET s, int level, int optName, const char* optVal, int optLen);
int getsockopt(SOCKET s, int level, int optName, char* optVal, int* optLen);

// The database calls return records in per-thread storage, valid until the
// next call of the same kind on the thread; nullptr when there is none.
SERVENT* getservbyname(const char* name, const char* proto);
int gethostname(char* name, int nameLen);
HOSTENT* gethostbyname(const char* name);
HOSTENT* gethostbyaddr(const char* addr, int len, int type);

uint32_t inet_addr(const char* cp);
// Per-thread storage; nullptr never happens for a valid address.
char* inet_ntoa(IN_ADDR in);
// Address texts of either family (WS_AF_INET, WS_AF_INET6), as in Winsock
// 2: inet_pton gives 1 and the address (4 or 16 bytes, network order), 0 for
// a text that is not one, -1 (WSAEAFNOSUPPORT) for another family.
// inet_ntop writes the text (IPv6 in its compressed form) and returns dst,
// or nullptr (WSAEFAULT when it does not fit).
int inet_pton(int af, const char* src, void* dst);
const char* inet_ntop(int af, const void* src, char* dst, size_t size);
constexpr size_t WS_INET6_ADDRSTRLEN = 65;
uint16_t htons(uint16_t hostShort);
uint16_t ntohs(uint16_t netShort);
uint32_t htonl(uint32_t hostLong);
uint32_t ntohl(uint32_t netLong);

// Asks for msg to be posted to hwnd with wParam = s and lParam =
// WSAMAKESELECTREPLY(event, error) for the events in the mask; makes the socket
// non-blocking. Mask 0 cancels and drops what is queued for the socket.
// Winsock's re-enabling rules apply (see async_select.cpp).
int WSAAsyncSelect(SOCKET s, HWND hwnd, int32_t msg, int32_t events);

constexpr int32_t WSAMAKESELECTREPLY(int32_t event, int32_t error) {
  return static_cast<int32_t>((static_cast<uint32_t>(error) << 16) | (static_cast<uint32_t>(event) & 0xFFFF));
}

constexpr int MAXGETHOSTSTRUCT = 1040;

// Starts a lookup; on completion msg is posted to hwnd with wParam = the job
// handle and lParam = error << 16 | needed length, and buf holds a host
// record (written on the owning thread just before the post). An answer that
// does not fit gives WSAENOBUFS. Returns a non-zero handle, never reused, or
// 0 (Winsock not started, hwnd not a window, too many lookups; see
// WSAGetLastError).
HANDLE WSAAsyncGetHostByName(HWND hwnd, int32_t msg, const char* name, char* buf, int bufLen);
HANDLE WSAAsyncGetHostByAddr(HWND hwnd, int32_t msg, const char* addr, int len, int type,
                             char* buf, int bufLen);
// The address look-up: the name's addresses of the family (WS_AF_INET,
// WS_AF_INET6, or WS_AF_UNSPEC for both, IPv6 first) as an ADDRINFOA chain
// laid out from buf, the first entry carrying the official name. The
// reverse look-up answers the same record: one entry, the address asked
// about and the host's name. Otherwise as WSAAsyncGetHostByName.
HANDLE WSAAsyncGetAddrInfo(HWND hwnd, int32_t msg, const char* name, int family, char* buf, int bufLen);
HANDLE WSAAsyncGetNameInfo(HWND hwnd, int32_t msg, const SOCKADDR* addr, int addrLen, char* buf, int bufLen);
// A cancelled job never posts and never writes its buffer. 0 or SOCKET_ERROR.
int WSACancelAsyncRequest(HANDLE job);

}  // namespace win
