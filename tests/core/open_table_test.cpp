#include "core/OpenTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace {

// An entry with its key and a value of its own.
struct Cell {
  int32_t key = 0;
  int value = 0;
  bool used = false;
  bool Vacant() const { return !used; }
};
struct KeyOfCell {
  int32_t operator()(const Cell& cell) const { return cell.key; }
};

// An entry that is only an index; its key (an address) is read from a list
// beside the table, as the hook lists keep it.
struct Index {
  uint32_t at = UINT32_MAX;
  bool Vacant() const { return at == UINT32_MAX; }
};
struct AddressAt {
  const std::vector<const int*>* addresses;
  const int* operator()(const Index& index) const { return (*addresses)[index.at]; }
};

TEST(OpenTable, FindsWhatWasInsertedThroughScrambledInsertionsAndRemovals) {
  struct Case {
    const char* name;
    std::function<int32_t(int)> key;  // the i-th key of the case
    int keys;
    unsigned seed;
  };
  // Descriptor-like runs, numbers that differ only in high bits (every one
  // would share a home under a hash of the low bits), negative ones.
  const Case cases[] = {
      {"consecutive", [](int i) { return i; }, 3000, 1},
      {"multiples of 4096", [](int i) { return i * 4096; }, 3000, 2},
      {"negative and positive", [](int i) { return (i % 2 ? -1 : 1) * i * 7; }, 2000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nw::OpenTable<Cell, int32_t, KeyOfCell> table{KeyOfCell{}};
    std::map<int32_t, int> expected;
    std::mt19937 random(c.seed);
    for (int step = 0; step < 6 * c.keys; ++step) {
      const int32_t key = c.key(static_cast<int>(random() % static_cast<unsigned>(c.keys)));
      // Grows to most of the keys, then shrinks to few, then grows again.
      const bool growing = (step / c.keys) % 3 != 1;
      if (Cell* found = table.Find(key)) {
        ASSERT_TRUE(expected.contains(key));
        ASSERT_EQ(found->value, expected[key]);
        if (!growing || random() % 4 == 0) {
          table.Erase(found);
          expected.erase(key);
        }
      } else {
        ASSERT_FALSE(expected.contains(key));
        if (growing || random() % 4 == 0) {
          table.Insert(Cell{key, step, true});
          expected[key] = step;
        }
      }
      ASSERT_EQ(table.Size(), expected.size());
      if (step % 997 == 0) {
        for (const auto& [k, value] : expected) {
          const Cell* found = table.Find(k);
          ASSERT_NE(found, nullptr) << k;
          ASSERT_EQ(found->value, value) << k;
        }
      }
    }
    for (const auto& [k, value] : expected) table.Erase(table.Find(k));
    EXPECT_EQ(table.Size(), 0u);
    for (int i = 0; i < c.keys; ++i) EXPECT_EQ(table.Find(c.key(i)), nullptr);
  }
}

TEST(OpenTable, IndexEntriesAreFoundByTheKeyTheyPointAt) {
  std::vector<int> objects(500);
  std::vector<const int*> addresses;
  for (const int& object : objects) addresses.push_back(&object);
  nw::OpenTable<Index, const int*, AddressAt> table{AddressAt{&addresses}};
  for (uint32_t i = 0; i < addresses.size(); ++i) table.Insert(Index{i});
  // Every other one goes, then the rest are still found by their address.
  for (uint32_t i = 0; i < addresses.size(); i += 2) table.Erase(table.Find(addresses[i]));
  ASSERT_EQ(table.Size(), addresses.size() / 2);
  for (uint32_t i = 0; i < addresses.size(); ++i) {
    const Index* found = table.Find(addresses[i]);
    if (i % 2 == 0) {
      EXPECT_EQ(found, nullptr) << i;
    } else {
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found->at, i);
    }
  }
  table.Clear();
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Find(addresses[1]), nullptr);
}

}  // namespace
