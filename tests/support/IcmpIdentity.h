// Running a piece of a test as a process that may not use one or both kinds
// of ICMP socket: a child process with a group above the test namespace's
// ping_group_range (0 to 2^31-1) is refused datagram ICMP sockets, and one
// that also gives up root is refused raw ones.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace nwtest {

// Refused datagram ICMP sockets.
enum class Icmp { RawOnly, None };

// Runs body in a child process with that identity and returns what it
// gave back, or why it could not run.
inline std::string InChildWith(Icmp allowed, const std::function<std::string()>& body) {
  constexpr gid_t kGroupOutsideRange = 3000000000u;
  constexpr uid_t kNobody = 65534;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kGroupOutsideRange, kGroupOutsideRange, kGroupOutsideRange) != 0 ||
        (allowed == Icmp::None && ::setresuid(kNobody, kNobody, kNobody) != 0))
      out = "identity not taken";
    else
      out = body();
    (void)!::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char chunk[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

}  // namespace nwtest
