/*
 * Checks a pool that constructs objects in slots starting on 64-byte boundaries. Make fills a slot
 * and Destroy frees it for the next Make, and a constructor that throws must leave its slot free
 * as well. Where the build poisons freed slots, reading an object after Destroy has to end the
 * process.
 */
#include "platform/line_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

using win::detail::LinePool;

// Two lines and a little more: a slot takes three.
struct Wide {
  explicit Wide(int v) : value(v) {}
  int value;
  char rest[140] = {};
};

struct Throws {
  explicit Throws(bool fail) {
    if (fail) throw 1;
  }
  char bytes[60] = {};
};

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(LinePool, SlotsStartOnALineApartAndComeBackOnceFree) {
  LinePool<Wide> pool;
  std::vector<Wide*> made;
  for (int i = 0; i < 70; ++i) made.push_back(pool.Make(i));  // more than one block
  std::set<uintptr_t> addresses;
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(Address(made[static_cast<std::size_t>(i)]) % 64, 0u);
    EXPECT_EQ(made[static_cast<std::size_t>(i)]->value, i);
    addresses.insert(Address(made[static_cast<std::size_t>(i)]));
  }
  for (uintptr_t a : addresses) {
    // The set is sorted, so this is the nearest slot above.
    const auto next = addresses.upper_bound(a);
    if (next != addresses.end()) {
      // A Wide has 4 + 140 = 144 bytes, which takes three lines of 64, or 192 bytes.
      EXPECT_GE(*next - a, 192u) << "slots overlap";
    }
  }
  Wide* freed = made[5];
  pool.Destroy(freed);
  Wide* again = pool.Make(99);
  EXPECT_EQ(again, freed);
  EXPECT_EQ(again->value, 99);
  for (Wide* w : made) {
    if (w != freed) pool.Destroy(w);
  }
  pool.Destroy(again);
}

TEST(LinePool, AConstructorThatThrowsGivesItsSlotBack) {
  LinePool<Throws> pool;
  Throws* first = pool.Make(false);
  pool.Destroy(first);
  EXPECT_ANY_THROW(pool.Make(true));
  EXPECT_EQ(pool.Make(false), first);  // the slot the failed one took is free again
}

#ifdef NW_LINE_POOL_POISONS
TEST(LinePoolDeathTest, AUseAfterDestroyIsCaught) {
  LinePool<Wide> pool;
  Wide* w = pool.Make(7);
  pool.Destroy(w);
  EXPECT_DEATH(
      {
        volatile int v = w->value;
        (void)v;
      },
      "use-after-poison");
}
#endif

}  // namespace
