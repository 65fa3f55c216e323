// A hash table in one array (open addressing, linear probing) for tables
// with an entry per object, where a node-based map would cost a hash node
// and a bucket per entry. The entry type says itself when a cell is free
// (Vacant(), true for a default-made entry) and which key it holds
// (KeyOf, which may read the key from elsewhere: an entry can then be as
// small as an index). Removal shifts the entries that follow back, so no
// removed marks are left to lengthen later searches.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace nw {

template <class Entry, class Key, class KeyOf>
class OpenTable {
 public:
  explicit OpenTable(KeyOf keyOf) : keyOf_(std::move(keyOf)) {}

  std::size_t Size() const { return count_; }

  // The entry with this key, or null. The pointer holds until the table
  // next changes.
  Entry* Find(const Key& key) {
    if (count_ == 0) return nullptr;
    for (std::size_t i = Home(key);; i = Next(i)) {
      Entry& cell = cells_[i];
      if (cell.Vacant()) return nullptr;
      if (keyOf_(cell) == key) return &cell;
    }
  }
  const Entry* Find(const Key& key) const { return const_cast<OpenTable*>(this)->Find(key); }

  // Adds an entry whose key the table does not hold yet (nor a vacant one).
  Entry& Insert(Entry entry) {
    if (4 * (count_ + 1) > 3 * cells_.size()) Grow();
    ++count_;
    return Place(std::move(entry));
  }

  // Removes the entry Find gave.
  void Erase(Entry* entry) {
    std::size_t hole = static_cast<std::size_t>(entry - cells_.data());
    for (std::size_t i = Next(hole); !cells_[i].Vacant(); i = Next(i)) {
      // An entry moves into the hole unless its home lies cyclically in
      // (hole, i]: then a search for it never passes the hole.
      const std::size_t home = Home(keyOf_(cells_[i]));
      const bool reachable = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (reachable) continue;
      cells_[hole] = std::move(cells_[i]);
      hole = i;
    }
    cells_[hole] = Entry{};
    --count_;
  }

  void Clear() {
    cells_ = std::vector<Entry>();
    shiftBits_ = 0;
    count_ = 0;
  }

 private:
  std::size_t Next(std::size_t i) const { return (i + 1) & (cells_.size() - 1); }
  std::size_t Home(const Key& key) const {
    // Fibonacci hashing: the top bits of the product, which every bit of
    // the key reaches (small numbers and aligned addresses spread too).
    const uint64_t mixed = static_cast<uint64_t>(KeyBits(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> (64 - shiftBits_));
  }
  template <class K>
  static uint64_t KeyBits(const K& key) {
    if constexpr (std::is_pointer_v<K>) {
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    } else {
      return static_cast<uint64_t>(static_cast<std::make_unsigned_t<K>>(key));
    }
  }

  Entry& Place(Entry entry) {
    std::size_t i = Home(keyOf_(entry));
    while (!cells_[i].Vacant()) i = Next(i);
    cells_[i] = std::move(entry);
    return cells_[i];
  }

  // At most three quarters of the cells are used: the table doubles (from
  // 8) before.
  void Grow() {
    std::vector<Entry> old = std::exchange(cells_, std::vector<Entry>(std::max<std::size_t>(8, 2 * cells_.size())));
    shiftBits_ = std::countr_zero(cells_.size());
    for (Entry& entry : old) {
      if (!entry.Vacant()) Place(std::move(entry));
    }
  }

  std::vector<Entry> cells_;  // a power of two of them, or none
  std::size_t count_ = 0;
  int shiftBits_ = 0;  // log2 of the cell count
  KeyOf keyOf_;
};

}  // namespace nw
