#include "platform/socket_table.h"

#include "platform/errors.h"

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace win::detail {
namespace {

// What the table knows of one descriptor number.
struct Entry {
  bool ours = false;         // a socket made here and not closed yet
  std::thread::id selector;  // the thread that selects it; none when default

  bool SelectedElsewhere() const {
    return selector != std::thread::id() && selector != std::this_thread::get_id();
  }
};

struct Table {
  std::mutex mutex;
  // Indexed by the socket: descriptor numbers stay small, and an entry
  // takes less room than a hash node would.
  std::vector<Entry> sockets;

  Entry* Find(SOCKET s) {
    const auto i = static_cast<std::size_t>(s);
    return s >= 0 && i < sockets.size() && sockets[i].ours ? &sockets[i] : nullptr;
  }
};

// Never destroyed: sockets may still be closed by other threads' exit code
// after static destruction has begun.
Table& Sockets() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

bool FailBadHandle() {
  Fail(WSAENOTSOCK);
  return true;
}

void AddSocket(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  // Linux hands out a number again only once it is closed, so an entry left
  // for it belongs to a socket closed behind our back and is replaced.
  if (s < 0) return;
  const auto i = static_cast<std::size_t>(s);
  if (i >= t.sockets.size()) t.sockets.resize(i + 1);
  t.sockets[i] = Entry{true, {}};
}

Claim ClaimSelection(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  Entry* entry = t.Find(s);
  if (entry == nullptr) return Claim::NotOurs;
  if (entry->SelectedElsewhere()) return Claim::OtherThread;
  entry->selector = std::this_thread::get_id();
  return Claim::Granted;
}

void DisownSelection(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  Entry* entry = t.Find(s);
  if (entry != nullptr && entry->selector == std::this_thread::get_id()) entry->selector = std::thread::id();
}

Claim RemoveSocket(SOCKET s) {
  Table& t = Sockets();
  std::lock_guard lock(t.mutex);
  Entry* entry = t.Find(s);
  if (entry == nullptr) return Claim::NotOurs;
  if (entry->SelectedElsewhere()) return Claim::OtherThread;
  *entry = Entry{};
  return Claim::Granted;
}

}  // namespace win::detail
