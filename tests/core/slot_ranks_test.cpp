#include "core/SlotRanks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

// Checks every position and every live slot against a plain list of which
// slots are live.
void ExpectRanks(const nw::SlotRanks& ranks, const std::vector<bool>& live) {
  ASSERT_EQ(ranks.Slots(), live.size());
  std::size_t position = 0;
  for (std::size_t slot = 0; slot < live.size(); ++slot) {
    if (!live[slot]) continue;
    ++position;
    ASSERT_EQ(ranks.PositionOf(slot), position) << "slot " << slot;
    ASSERT_EQ(ranks.SlotAt(position), slot) << "position " << position;
  }
  ASSERT_EQ(ranks.Live(), position);
}

TEST(SlotRanks, PositionsAndSlotsAnswerEachOtherThroughAppendsAndRemovals) {
  struct Case {
    const char* name;
    unsigned seed;
    int steps;
    unsigned removeOneIn;  // a removal in about one step of this many (1: two in three)
  };
  // Sizes crossing several powers of two, lists that shrink to nothing and grow again.
  const Case cases[] = {
      {"mostly appends", 1, 600, 4},
      {"balanced", 2, 1500, 2},
      {"shrinking", 3, 900, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    nw::SlotRanks ranks;
    std::vector<bool> live;
    std::vector<std::size_t> liveSlots;
    for (int step = 0; step < c.steps; ++step) {
      const bool chosen = c.removeOneIn == 1 ? step % 3 != 0 : random() % c.removeOneIn == 0;
      const bool remove = !liveSlots.empty() && chosen;
      if (remove) {
        const std::size_t pick = random() % liveSlots.size();
        ranks.Remove(liveSlots[pick]);
        live[liveSlots[pick]] = false;
        liveSlots.erase(liveSlots.begin() + static_cast<std::ptrdiff_t>(pick));
      } else {
        ASSERT_EQ(ranks.Append(), live.size());
        liveSlots.push_back(live.size());
        live.push_back(true);
      }
      if (step % 97 == 0) ExpectRanks(ranks, live);
    }
    ExpectRanks(ranks, live);
  }
}

TEST(SlotRanks, ABuiltListEqualsOneAppendedSlotBySlot) {
  for (const std::size_t n : {0u, 1u, 2u, 7u, 8u, 9u, 64u, 100u}) {
    SCOPED_TRACE(n);
    nw::SlotRanks built(n), appended;
    for (std::size_t i = 0; i < n; ++i) appended.Append();
    ExpectRanks(built, std::vector<bool>(n, true));
    // Both go on alike.
    if (n > 2) {
      built.Remove(1);
      appended.Remove(1);
    }
    built.Append();
    appended.Append();
    std::vector<bool> live(n + 1, true);
    if (n > 2) live[1] = false;
    ExpectRanks(built, live);
    ExpectRanks(appended, live);
  }
}

}  // namespace
