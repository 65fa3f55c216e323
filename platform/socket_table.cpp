#include "platform/socket_table.h"

#include "platform/errors.h"

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace win::detail {
namespace {

struct Table {
  std::mutex mutex;
  // socket -> the thread that selects it, if any
  std::unordered_map<SOCKET, std::optional<std::thread::id>> sockets;
};

// Never destroyed: sockets may still be closed by other threads' exit code
// after static destruction has begun.
Table& Sockets() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

bool BadHandle(SOCKET s) {
  if (s >= kFirstHandle) return false;
  Fail(WSAENOTSOCK);
  return true;
}

void AddSocket(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  // Linux hands out a number again only once it is closed, so an entry left
  // for it belongs to a socket closed behind our back and is replaced.
  t.sockets[s] = std::nullopt;
}

Claim ClaimSelection(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  const auto it = t.sockets.find(s);
  if (it == t.sockets.end()) return Claim::NotOurs;
  if (it->second && *it->second != std::this_thread::get_id()) return Claim::OtherThread;
  it->second = std::this_thread::get_id();
  return Claim::Granted;
}

void DisownSelection(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  const auto it = t.sockets.find(s);
  if (it != t.sockets.end() && it->second == std::this_thread::get_id()) it->second.reset();
}

Claim RemoveSocket(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  const auto it = t.sockets.find(s);
  if (it == t.sockets.end()) return Claim::NotOurs;
  if (it->second && *it->second != std::this_thread::get_id()) return Claim::OtherThread;
  t.sockets.erase(it);
  return Claim::Granted;
}

}  // namespace win::detail
