// A Linux socket address of either family this layer makes sockets of,
// IPv4 or IPv6: 28 bytes where a sockaddr_storage is 128, since the
// datagram paths fill, copy and clear one per message. Only platform files
// include this.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

namespace win::detail {

union InetAddress {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

}  // namespace win::detail
