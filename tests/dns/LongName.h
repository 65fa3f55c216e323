// The long official name that the test namespace's /etc/hosts gives
// 127.0.4.2 and its alias longname.nw.test (tests/netns/hosts.in), and what
// a reader of host records makes of it: the texts of a record are read up
// to their zero byte, 256 bytes at most.
#pragma once

#include <string>

namespace nwtest {

inline std::string LongHostName() {
  const std::string label(59, 'l');
  return label + "." + label + "." + label + "." + label + "." + label + ".nw.test";
}

inline std::string LongHostNameAsRead() { return LongHostName().substr(0, 256); }

}  // namespace nwtest
