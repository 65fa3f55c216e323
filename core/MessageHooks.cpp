#include "core/MessageHooks.h"

#include "core/OpenTable.h"
#include "core/SlotRanks.h"
#include "platform/win.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The registry's named values are never stored: the window asks the
// registry for them when they are read (win::SetPropReader), and the
// registry answers from its native lists. So a subscription or an
// unsubscription costs O(log n) however long the list is (amortized: the
// slots of removed entries are given up now and then, in one pass), instead
// of the renumbering of every later position, while every read gives what
// the names describe.
//
// One list per (window, message) keeps its entries in subscription order
// under numbered slots; the position of a slot is the count of live slots
// up to it (SlotRanks answers both ways in O(log n)). Besides, the
// slots of the subscribers without a key and those of each key are kept
// apart, so that a dispatch finds the next subscriber a message reaches
// without walking past the ones keyed to other values.
//
// A dispatch shares the list it walks and reads it by position each time,
// as the named values would be read, so it sees every removal and append
// that the subscribers it calls make; the list stays the message's list
// until no dispatch walks it. A message that reaches first the only
// subscriber of its key (a socket's notice) goes a short way that reads
// no positions and no entries as long as its call leaves the list as it
// was; the walk takes over where a call changed it.

namespace nw {

thread_local const nwSubclass* dispatchedSubscriber = nullptr;

namespace {

struct Subscriber {
  // What the named value holds; identifies the subscriber. Null in the slot
  // of one that was removed.
  const nwSubclass* address = nullptr;
  std::weak_ptr<nwSubclass> ref;
  uint64_t serial = 0;  // when it was subscribed, to keep it out of dispatches already running
  std::optional<int32_t> key;
};

// A slot as the tables hold it. Slots are given up (renumbered) once they
// outnumber twice the live subscribers, so they stay far below its range.
using SlotNumber = uint32_t;
constexpr SlotNumber kNoSlot = std::numeric_limits<SlotNumber>::max();

// Found no slot.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
// In a key's cell: several subscribers share the key.
constexpr SlotNumber kShared = kNoSlot - 1;

// A key's cell in the table of keys. Most keys are one subscriber's (its
// socket, its look-up job): its slot is held in place with a reference to
// the subscriber, so that a dispatch reaches it from this cell alone -- no
// tree, no entry of the list. The slots of a key that several share are
// kept apart, in the list's table of shared keys, so that a cell is 24
// bytes: at two cells or so per key, the table is a good part of what a
// connection costs the registry.
struct KeyCell {
  std::weak_ptr<nwSubclass> ref;  // the only subscriber, while slot is one
  SlotNumber slot = kNoSlot;      // the only slot, kShared, or kNoSlot in a free cell
  int32_t key = 0;                // the wParam the subscribers are keyed to
  bool Vacant() const { return slot == kNoSlot; }
};

struct KeyOfCell {
  int32_t operator()(const KeyCell& cell) const { return cell.key; }
};

// Slots in increasing order as bits, for the subscribers without a key: a
// list most often holds all of them (every object hears the tick) or none,
// and a bit costs less than a tree node. Words without a set bit are passed
// over through a second level of bits, so the next slot is found quickly
// also when few are set.
class SlotBits {
 public:
  bool Empty() const { return count_ == 0; }

  void Insert(std::size_t slot) {
    const std::size_t w = slot / kBits;
    if (w >= words_.size()) {
      words_.resize(w + 1);
      summary_.resize(w / kBits + 1);
    }
    if (words_[w] & Bit(slot)) return;
    words_[w] |= Bit(slot);
    summary_[w / kBits] |= Bit(w);
    ++count_;
  }

  void Erase(std::size_t slot) {
    const std::size_t w = slot / kBits;
    if (w >= words_.size() || !(words_[w] & Bit(slot))) return;
    words_[w] &= ~Bit(slot);
    if (words_[w] == 0) summary_[w / kBits] &= ~Bit(w);
    --count_;
  }

  // The first slot from `from` on, or kNone.
  std::size_t From(std::size_t from) const {
    const std::size_t w = from / kBits;
    if (count_ == 0 || w >= words_.size()) return kNone;
    if (const uint64_t here = words_[w] & (~uint64_t{0} << (from % kBits))) return w * kBits + Lowest(here);
    const std::size_t after = w + 1;
    std::size_t s = after / kBits;
    if (s >= summary_.size()) return kNone;
    uint64_t words = summary_[s] & (~uint64_t{0} << (after % kBits));
    while (words == 0) {
      if (++s >= summary_.size()) return kNone;
      words = summary_[s];
    }
    const std::size_t next = s * kBits + Lowest(words);
    return next * kBits + Lowest(words_[next]);
  }

  void Clear() {
    words_ = {};
    summary_ = {};
    count_ = 0;
  }

 private:
  static constexpr std::size_t kBits = 64;
  static uint64_t Bit(std::size_t i) { return uint64_t{1} << (i % kBits); }
  // The place of the lowest bit set in a word that is not 0.
  static std::size_t Lowest(uint64_t word) { return static_cast<std::size_t>(std::countr_zero(word)); }

  std::vector<uint64_t> words_;    // bit i of word w: slot w * 64 + i
  std::vector<uint64_t> summary_;  // bit i of word s: words_[s * 64 + i] is not 0
  std::size_t count_ = 0;
};

// A subscriber's slot in the table of addresses: the address is read from
// the slot itself, so an entry is four bytes.
struct IndexedSlot {
  SlotNumber slot = kNoSlot;
  bool Vacant() const { return slot == kNoSlot; }
};

struct AddressOfSlot {
  const std::deque<Subscriber>* slots;
  const nwSubclass* operator()(const IndexedSlot& entry) const { return (*slots)[entry.slot].address; }
};

class MessageList {
 public:
  MessageList() : slotOf_(AddressOfSlot{&slots_}) {}
  // The table of addresses reads this list's slots.
  MessageList(const MessageList&) = delete;
  MessageList& operator=(const MessageList&) = delete;

  std::size_t Size() const { return ranks_.Live(); }
  bool Empty() const { return Size() == 0; }

  // The subscriber at position p, 1 <= p <= Size().
  const Subscriber& At(std::size_t p) const { return slots_[ranks_.SlotAt(p)]; }

  Subscriber* Find(const nwSubclass* address) {
    const IndexedSlot* slot = slotOf_.Find(address);
    return slot == nullptr ? nullptr : &slots_[slot->slot];
  }

  // Counts the changes of the list: appends, removals, routes, takeovers.
  // A dispatch that finds it unchanged after a call knows every position,
  // key and subscription serial is what it was before the call.
  uint64_t Changes() const { return changes_; }

  void Append(Subscriber subscriber) {
    ++changes_;
    const std::size_t slot = ranks_.Append();
    slots_.push_back(std::move(subscriber));
    slotOf_.Insert(IndexedSlot{static_cast<SlotNumber>(slot)});
    unkeyed_.Insert(slot);
  }

  bool Remove(const nwSubclass* address) {
    IndexedSlot* slot = slotOf_.Find(address);
    if (slot == nullptr) return false;
    ++changes_;
    const std::size_t removed = slot->slot;
    slotOf_.Erase(slot);  // while the slot still names its address
    Unfile(removed, slots_[removed].key);
    slots_[removed] = Subscriber{};
    ranks_.Remove(removed);
    if (ranks_.Slots() > 2 * Size() + kSpareSlots) Renumber();
    return true;
  }

  void Route(const nwSubclass* address, std::optional<int32_t> key) {
    const IndexedSlot* found = slotOf_.Find(address);
    if (found == nullptr) return;
    const std::size_t slot = found->slot;
    Subscriber& entry = slots_[slot];
    if (entry.key == key) return;
    ++changes_;
    Unfile(slot, entry.key);
    entry.key = key;
    File(slot, key);
  }

  // The first position from p on that a message with this wParam reaches
  // (a subscriber without a key or with this one), or 0 when there is none.
  struct Reached {
    std::size_t position;
    const Subscriber* entry;
  };
  // An object at the address of one that went without unsubscribing takes
  // over its entry, unkeyed, as a new subscription.
  void TakeOver(Subscriber& entry, const std::weak_ptr<nwSubclass>& ref, uint64_t serial) {
    ++changes_;
    entry.ref = ref;
    entry.serial = serial;
    Route(entry.address, std::nullopt);
  }

  // The cell of a wParam that reaches first a subscriber keyed to it
  // alone (no subscriber without a key stands before it), or null.
  const KeyCell* LoneFirst(int32_t wParam) const {
    const KeyCell* k = keyed_.Find(wParam);
    return k != nullptr && k->slot != kShared && unkeyed_.From(0) > k->slot ? k : nullptr;
  }
  std::size_t PositionOf(std::size_t slot) const { return ranks_.PositionOf(slot); }
  // Whether a subscriber without a key has a slot after this one.
  bool UnkeyedAfter(std::size_t slot) const { return unkeyed_.From(slot + 1) != kNone; }

  Reached NextReached(std::size_t p, int32_t wParam) const {
    const std::size_t from = ranks_.SlotAt(p);
    std::size_t next = unkeyed_.From(from);
    if (const KeyCell* k = keyed_.Find(wParam)) next = std::min(next, KeyedFrom(*k, from));
    if (next == kNone) return {0, nullptr};
    return {next == from ? p : ranks_.PositionOf(next), &slots_[next]};
  }

 private:
  // Slots of removed subscribers beyond twice the live ones (and this many)
  // are given up, so that the list's memory follows its size.
  static constexpr std::size_t kSpareSlots = 32;

  void File(std::size_t slot, std::optional<int32_t> key) {
    if (!key) {
      unkeyed_.Insert(slot);
    } else if (KeyCell* k = keyed_.Find(*key)) {
      std::set<std::size_t>& slots = shared_[*key];
      if (k->slot != kShared) {
        slots.insert(std::exchange(k->slot, kShared));
        k->ref.reset();
      }
      slots.insert(slot);
    } else {
      keyed_.Insert(KeyCell{slots_[slot].ref, static_cast<SlotNumber>(slot), *key});
    }
  }
  void Unfile(std::size_t slot, std::optional<int32_t> key) {
    if (!key) {
      unkeyed_.Erase(slot);
      return;
    }
    KeyCell* k = keyed_.Find(*key);
    if (k->slot == kShared) {
      // A shared key keeps its set until the last of its slots goes.
      const auto slots = shared_.find(*key);
      slots->second.erase(slot);
      if (!slots->second.empty()) return;
      shared_.erase(slots);
    }
    keyed_.Erase(k);
  }

  // The first slot from `from` on of a key's, or kNone.
  std::size_t KeyedFrom(const KeyCell& k, std::size_t from) const {
    if (k.slot != kShared) return k.slot >= from ? k.slot : kNone;
    const std::set<std::size_t>& slots = shared_.find(k.key)->second;
    const auto next = slots.lower_bound(from);
    return next == slots.end() ? kNone : *next;
  }

  // Numbers the live subscribers' slots anew from 0, in their order; their
  // positions stay what they are. O(n log n), once per n removals or more.
  void Renumber() {
    std::deque<Subscriber> live;
    for (auto& entry : slots_) {
      if (entry.address != nullptr) live.push_back(std::move(entry));
    }
    slots_ = std::move(live);
    ranks_ = SlotRanks(slots_.size());
    slotOf_.Clear();
    unkeyed_.Clear();
    keyed_.Clear();
    shared_.clear();
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      slotOf_.Insert(IndexedSlot{static_cast<SlotNumber>(slot)});
      File(slot, slots_[slot].key);
    }
  }

  // Entries in subscription order under slots that are not reused until
  // they are renumbered; a removed one leaves its slot empty. In blocks
  // rather than one array, which would keep up to as much room again as
  // the entries take.
  std::deque<Subscriber> slots_;
  SlotRanks ranks_;
  OpenTable<IndexedSlot, const nwSubclass*, AddressOfSlot> slotOf_;
  SlotBits unkeyed_;
  OpenTable<KeyCell, int32_t, KeyOfCell> keyed_{KeyOfCell{}};
  std::unordered_map<int32_t, std::set<std::size_t>> shared_;  // the slots of each key in kShared cells
  uint64_t changes_ = 0;
  // The window's table and each dispatch walking the list (ListRef).
  int holders_ = 0;
  friend class ListRef;
};

// A hold on a list: the window's table keeps one, and a dispatch another
// while it walks the list, which a subscriber may drop from the table
// meanwhile. The registry is the thread's own, so the count is a plain one:
// a shared_ptr's takes atomic steps once the program has a second thread
// (the platform's look-up threads), and every message takes one.
class ListRef {
 public:
  ListRef() = default;
  static ListRef Make() { return ListRef(new MessageList); }
  ListRef(const ListRef& other) : list_(other.list_) {
    if (list_ != nullptr) ++list_->holders_;
  }
  ListRef& operator=(const ListRef& other) {
    ListRef copy(other);
    std::swap(list_, copy.list_);
    return *this;
  }
  ~ListRef() {
    if (list_ != nullptr && --list_->holders_ == 0) delete list_;
  }
  void reset() { *this = ListRef(); }

  explicit operator bool() const { return list_ != nullptr; }
  MessageList* operator->() const { return list_; }
  MessageList* get() const { return list_; }
  // Nobody but its table holds the list.
  bool OnlyTable() const { return list_->holders_ == 1; }

 private:
  explicit ListRef(MessageList* list) : list_(list) { ++list_->holders_; }

  MessageList* list_ = nullptr;
};

struct WindowHooks {
  int32_t count = 0;         // subscription calls not yet undone; 0 when not hooked
  win::LONG_PTR previous = 0;  // the procedure SubclassProc replaced, while hooked
  // Lists outlive the hook when unsubscriptions outnumber subscriptions,
  // just as their named values do.
  std::unordered_map<int32_t, ListRef> messages;
};

// On the heap and only while some window has hooks, for the same reason
// as the session's state: a thread that has unsubscribed everything keeps
// nothing, and unsubscriptions made while the program ends find a valid,
// empty registry.
struct Registry {
  std::unordered_map<win::HWND, WindowHooks> windows;
};

thread_local Registry* registry = nullptr;
thread_local uint64_t lastSerial = 0;

// What the last dispatch found for its window and message: a program's
// messages are mostly one number on one window, and two hash look-ups per
// message cost more than the rest of a keyed dispatch. Forgotten whenever
// the tables change (a window, its saved procedure or a message's list
// added or dropped); the list is the table's own pointer, so that it
// holds no extra reference (which TidyWindow reads).
struct LastDispatch {
  bool valid = false;
  int32_t hwnd = 0;
  int32_t message = 0;
  win::LONG_PTR previous = 0;
  const ListRef* list = nullptr;  // null: the window has none for the message
};
thread_local LastDispatch lastDispatch;

void TablesChange() { lastDispatch.valid = false; }

Registry& Hooks() {
  if (registry == nullptr) registry = new Registry();
  return *registry;
}

const WindowHooks* FindWindow(win::HWND hwnd) {
  if (registry == nullptr) return nullptr;
  const auto found = registry->windows.find(hwnd);
  return found == registry->windows.end() ? nullptr : &found->second;
}

const MessageList* FindList(const WindowHooks& window, int32_t message) {
  const auto found = window.messages.find(message);
  return found == window.messages.end() ? nullptr : found->second.get();
}

void ForgetWindow(win::HWND hwnd) {
  TablesChange();
  if (registry == nullptr) return;
  if (registry->windows.erase(hwnd) != 0) win::SetPropReader(hwnd, nullptr);
  if (registry->windows.empty()) {
    delete registry;
    registry = nullptr;
  }
}

// Drops the lists that have emptied and that no dispatch is walking, then
// the window itself once it is neither hooked nor holds a list. A list
// that a dispatch walks stays the window's list for that message, so that
// subscriptions made during the dispatch land in it, as the named values'
// positions would have them.
void TidyWindow(win::HWND hwnd) {
  TablesChange();
  if (registry == nullptr) return;
  const auto found = registry->windows.find(hwnd);
  if (found == registry->windows.end()) return;
  WindowHooks& window = found->second;
  std::erase_if(window.messages, [](const auto& entry) {
    return entry.second->Empty() && entry.second.OnlyTable();
  });
  if (window.count == 0 && window.messages.empty()) ForgetWindow(hwnd);
}

// ------------------------------------------------------------ named values --

// A signed 32-bit decimal exactly as the names print it, at the front of
// text; what follows it is left in text.
bool TakeNumber(std::string_view& text, int32_t& number) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || std::to_string(number) != std::string_view(text.data(), static_cast<std::size_t>(stop - text.data())))
    return false;
  text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
  return true;
}

win::LONG_PTR AddressValue(const nwSubclass* subscriber) {
  return reinterpret_cast<win::LONG_PTR>(subscriber);
}

// "C<hwnd>" the window count, "<hwnd>" the saved procedure, "<hwnd>#<msg>C"
// a message count, "<hwnd>#<msg>#<pos>" a subscriber; names of another
// window's numbers are not the registry's.
win::LONG_PTR ReadNamedValue(win::HWND hwnd, const char* name, bool* known) {
  std::string_view text(name);
  const bool windowCount = text.starts_with('C');
  if (windowCount) text.remove_prefix(1);
  int32_t named = 0;
  if (!TakeNumber(text, named) || named != hwnd) return 0;
  const WindowHooks* window = FindWindow(hwnd);
  if (windowCount || text.empty()) {
    if (!text.empty()) return 0;
    *known = true;
    if (window == nullptr) return 0;
    return windowCount ? window->count : window->previous;
  }
  int32_t message = 0;
  if (!text.starts_with('#')) return 0;
  text.remove_prefix(1);
  if (!TakeNumber(text, message)) return 0;
  const MessageList* list = window != nullptr ? FindList(*window, message) : nullptr;
  const std::size_t n = list != nullptr ? list->Size() : 0;
  if (text == "C") {
    *known = true;
    return static_cast<win::LONG_PTR>(n);
  }
  int32_t position = 0;
  if (!text.starts_with('#')) return 0;
  text.remove_prefix(1);
  if (!TakeNumber(text, position) || !text.empty()) return 0;
  *known = true;
  if (position < 1 || static_cast<std::size_t>(position) > n) return 0;
  return AddressValue(list->At(static_cast<std::size_t>(position)).address);
}

int32_t CallPrevious(win::LONG_PTR previous, int32_t hwnd, int32_t message, int32_t wParam,
                     int32_t lParam) {
  if (previous == 0) return 0;  // no procedure was saved for this window on this thread
  return win::CallWindowProcA(previous, hwnd, message, wParam, lParam);
}

// Names the subscriber a dispatch calls (dispatchedSubscriber), and the
// outer one again when the call ends, by a throw too: a dispatch inside
// the call (a DoEvents) names its own meanwhile.
class Dispatching {
 public:
  explicit Dispatching(const nwSubclass& subscriber) : outer_(std::exchange(dispatchedSubscriber, &subscriber)) {}
  ~Dispatching() { dispatchedSubscriber = outer_; }
  Dispatching(const Dispatching&) = delete;
  Dispatching& operator=(const Dispatching&) = delete;

 private:
  const nwSubclass* outer_;
};

// One subscriber's turn, at the first and/or the last position of the
// list as the dispatch began; `called` says whether the previous procedure
// ran on their account already. Inlined into both of the dispatch's ways:
// a call of its own costs a tenth of the short way's instructions.
[[gnu::always_inline]] inline int32_t CallSubscriber(nwSubclass& subscriber, bool first, bool last, bool& called, win::LONG_PTR previous,
                       int32_t hwnd, int32_t message, int32_t wParam, int32_t lParam) {
  if (first && subscriber.MsgResponse() == emrPreprocess && !called) {
    CallPrevious(previous, hwnd, message, wParam, lParam);
    called = true;
  }
  int32_t result = 0;
  {
    const Dispatching now(subscriber);
    result = subscriber.WindowProc(hwnd, message, wParam, lParam);
  }
  if (last && subscriber.MsgResponse() == emrPostProcess && !called) {
    result = CallPrevious(previous, hwnd, message, wParam, lParam);
    called = true;
  }
  return result;
}

}  // namespace

bool IsOwnWindow(int32_t hwnd) {
  uint32_t process = 0;
  win::GetWindowThreadProcessId(hwnd, &process);
  return process == win::GetCurrentProcessId();
}

void SubscribeMessage(const std::weak_ptr<nwSubclass>& subscriber, int32_t hwnd, int32_t message) {
  TablesChange();
  const std::shared_ptr<nwSubclass> object = subscriber.lock();
  if (!object) return;
  if (!win::IsWindow(hwnd)) {
    ForgetWindow(hwnd);  // a destroyed window took its named values along
    return;
  }
  if (!IsOwnWindow(hwnd)) return;

  WindowHooks& window = Hooks().windows[hwnd];
  if (window.count == 0) {
    const win::LONG_PTR previous =
        win::SetWindowLongA(hwnd, win::GWL_WNDPROC, reinterpret_cast<win::LONG_PTR>(&SubclassProc));
    if (previous == 0) {
      if (window.messages.empty()) ForgetWindow(hwnd);
      return;
    }
    window.previous = previous;
    window.count = 1;
    win::SetPropReader(hwnd, &ReadNamedValue);
  } else {
    ++window.count;
  }

  ListRef& list = window.messages[message];
  if (!list) list = ListRef::Make();
  if (Subscriber* entry = list->Find(object.get())) {
    // An object at the address of one that went without unsubscribing
    // takes over that entry; the named value is the same address.
    if (entry->ref.expired()) list->TakeOver(*entry, subscriber, ++lastSerial);
    return;
  }
  list->Append(Subscriber{object.get(), subscriber, ++lastSerial, std::nullopt});
}

void UnsubscribeMessage(const nwSubclass* subscriber, int32_t hwnd, int32_t message) {
  if (registry == nullptr) return;
  const auto found = registry->windows.find(hwnd);
  if (found == registry->windows.end()) return;
  if (!win::IsWindow(hwnd)) {
    ForgetWindow(hwnd);  // a destroyed window took its named values along
    return;
  }
  WindowHooks& window = found->second;

  if (window.count == 1) {
    win::SetWindowLongA(hwnd, win::GWL_WNDPROC, window.previous);
    window.count = 0;
    window.previous = 0;
  } else if (window.count > 1) {
    --window.count;
  }

  if (const auto list = window.messages.find(message); list != window.messages.end())
    list->second->Remove(subscriber);
  TidyWindow(hwnd);
}

void RouteMessage(const nwSubclass* subscriber, int32_t hwnd, int32_t message,
                  std::optional<int32_t> key) {
  if (registry == nullptr) return;
  const auto window = registry->windows.find(hwnd);
  if (window == registry->windows.end()) return;
  const auto list = window->second.messages.find(message);
  if (list != window->second.messages.end()) list->second->Route(subscriber, key);
}

// Every subscriber is called whatever the others answer. Only the first
// subscriber's MsgResponse, read before its call, can ask for the previous
// procedure first, and only the last one's, read after its call, can ask
// for it afterwards; the previous procedure runs at most once on their
// account. Two kinds of entry are skipped without a call: a subscriber
// whose object has gone (it can no longer be called), and one subscribed
// after this dispatch began (it starts with the next message). Subscribers
// keyed to another wParam are passed over as the calls they stand for:
// no effect, and 0 as the result.
int32_t SubclassProc(int32_t hwnd, int32_t message, int32_t wParam, int32_t lParam) {
  if (!lastDispatch.valid || lastDispatch.hwnd != hwnd || lastDispatch.message != message) {
    const WindowHooks* window = FindWindow(hwnd);
    if (window == nullptr) return CallPrevious(0, hwnd, message, wParam, lParam);
    const auto found = window->messages.find(message);
    lastDispatch = {true, hwnd, message, window->previous,
                    found != window->messages.end() ? &found->second : nullptr};
  }
  const win::LONG_PTR previous = lastDispatch.previous;
  ListRef list;
  if (lastDispatch.list != nullptr) list = *lastDispatch.list;
  const std::size_t n = list ? list->Size() : 0;
  if (n == 0) return CallPrevious(previous, hwnd, message, wParam, lParam);

  const uint64_t subscribedBefore = lastSerial;
  bool called = false;
  int32_t result = 0;
  std::size_t i = 1;
  if (const KeyCell* keyed = list->LoneFirst(wParam)) {
    // The common case, a socket's or a look-up's notice: the first
    // subscriber reached is the key's only one, read from its cell of the
    // keys. At the start every subscriber counts and the positions before
    // it are passed over (their 0 is overwritten by its call, or kept if
    // it has gone). When its call left the list as it was and nobody
    // without a key follows, nothing after it is reached either: the rest
    // is passed over, answering 0 if there is any. Otherwise the walk
    // below takes over from the next position, as it would have.
    const std::size_t slot = keyed->slot;
    const std::size_t p = list->PositionOf(slot);
    const uint64_t changes = list->Changes();
    if (const std::shared_ptr<nwSubclass> subscriber = keyed->ref.lock())
      result = CallSubscriber(*subscriber, p == 1, p == n, called, previous, hwnd, message, wParam, lParam);
    i = p + 1;
    if (list->Changes() == changes && !list->UnkeyedAfter(slot)) {
      if (p < n) result = 0;
      return result;
    }
  }
  while (i <= n) {
    // Removals made by earlier calls move later subscribers down; a
    // position beyond the list's end now is empty.
    const std::size_t size = list->Size();
    if (i > size) {
      result = CallPrevious(previous, hwnd, message, wParam, lParam);
      ++i;
      continue;
    }
    const std::size_t last = std::min(n, size);
    const MessageList::Reached next = list->NextReached(i, wParam);
    const std::size_t p = next.position != 0 && next.position <= last ? next.position : last + 1;
    if (p > i) {
      // Positions i to p - 1 hold subscribers keyed to other values, or
      // ones subscribed during this dispatch at the end of the list.
      if (list->At(i).serial <= subscribedBefore || list->At(p - 1).serial <= subscribedBefore)
        result = 0;
      i = p;
      // Nothing was called on the way, so the subscriber found is still
      // the one at position p.
      if (i > last) continue;
    }
    if (next.entry->serial > subscribedBefore) {
      ++i;
      continue;
    }
    // Held for the whole position, so that the subscriber outlives a
    // release made during its own call.
    if (const std::shared_ptr<nwSubclass> subscriber = next.entry->ref.lock())
      result = CallSubscriber(*subscriber, i == 1, i == n, called, previous, hwnd, message, wParam, lParam);
    ++i;
  }
  if (list->Empty()) {
    list.reset();
    TidyWindow(hwnd);
  }
  return result;
}

}  // namespace nw
