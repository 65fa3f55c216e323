/*
 * Maps the error codes of the SOCKS4 and SOCKS5 objects to their texts. Each protocol has its own
 * constant table, and both lookups go through the same search, so a code from one protocol is
 * unknown to the other.
 */
#include "socks/SocksTexts.h"

#include <algorithm>
#include <iterator>

namespace nw::socks {

namespace {

// The text points at a string literal, which lives as long as the program, so nothing has to free
// it.
struct Entry {
  int32_t code;
  const char* text;
};

// Codes may have gaps: 11220 is not listed and so gets the fallback text.
constexpr Entry kSocks5[] = {
    {0, "No Error"},
    {11201, "Connection was refused"},
    {11202, "Proxy sent data before any was sent"},
    {11203, "Can't resolve SOCKS5 host"},
    {11204, "Returned data was not expected of a SOCKS5 server"},
    {11205, "SOCKS5 sub-negotiation returned no supported methods"},
    {11206, "SOCKS5 denied username or password"},
    {11207, "SOCKS5 returned data during username/password sub-negotiation that was not supported"},
    {11208, "SOCKS5 closed connection before any negotiation could take place"},
    {11209, "TCP socket error"},
    {11210, "SOCKS5 returned a bad reply packet"},
    {11211, "General SOCKS server failure"},
    {11212, "Connection not allowed by ruleset"},
    {11213, "Network unreachable"},
    {11214, "Host unreachable"},
    {11215, "Connection refused"},
    {11216, "TTL expired"},
    {11217, "Command not supported"},
    {11218, "Address type not supported"},
    {11219, "Unassigned Error"},
    {11221, "User name or password is longer than 255 characters"},
    {11222, "Target host name is longer than 255 characters"},
    {11223, "Target port is not a number from 0 to 65535"},
};

// Codes 12006 to 12008 must stay in this order, because the SOCKS4 client computes them from the
// reply code as 12006 + (code - 91); a reply of 92 gives 12007.
constexpr Entry kSocks4[] = {
    {0, "No Error"},
    {12001, "Can't resolve passed host to IP"},
    {12002, "Can not find port number from name"},
    {12003, "Proxy sent data before any was sent"},
    {12004, "Proxy closed connection without sending extended error information"},
    {12005, "Returned data was not expected of a SOCKS4 server"},
    {12006, "SOCKS4 returned: Request rejected or failed"},
    {12007, "SOCKS4 returned: Can't connect to IDENTD"},
    {12008, "SOCKS4 returned: Request rejected because the client program and identd report different user-ids"},
    {12010, "SOCKS4 returned a host that could not be decoded"},
    {12011, "Connection was refused"},
    {12012, "Can't resolve SOCKS4 host"},
    {12015, "User id contains a zero byte"},
};

// The table's length comes from its array type, so an entry can be added without updating a count.
template <std::size_t N>
std::string Find(const Entry (&table)[N], int32_t code) {
  const auto it = std::find_if(std::begin(table), std::end(table),
                               [code](const Entry& e) { return e.code == code; });
  // The search runs from the top and takes the first match, so a code listed twice would show only
  // its earlier text.
  return it == std::end(table) ? "Unknown Error" : it->text;
}

}  // namespace

std::string Socks5ErrorText(int32_t code) { return Find(kSocks5, code); }
std::string Socks4ErrorText(int32_t code) { return Find(kSocks4, code); }

}  // namespace nw::socks
