// nw::Boolean: true is -1, an integer is kept as it is, anything but 0 tests
// as true, and only -1 is the exact True that the options objects write.
#include "norvane5/Boolean.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

namespace {

struct Case {
  const char* what;
  nw::Boolean value;
  int16_t stored;
  bool truthy;
  bool exactTrue;
};

const Case kCases[] = {
    {"default", nw::Boolean(), 0, false, false},
    {"false", false, 0, false, false},
    {"true", true, -1, true, true},
    {"0", 0, 0, false, false},
    {"-1", -1, -1, true, true},
    {"1 stays 1", 1, 1, true, false},
    {"2", 2, 2, true, false},
    {"-32768", -32768, -32768, true, false},
};

TEST(Boolean, StoresAndTestsEachValue) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.Value(), c.stored);
    EXPECT_EQ(static_cast<bool>(c.value), c.truthy);
    EXPECT_EQ(c.value.IsTrue(), c.exactTrue);
  }
}

TEST(Boolean, ComparesStoredValues) {
  EXPECT_EQ(nw::Boolean(true), nw::Boolean(-1));
  EXPECT_EQ(nw::Boolean(false), nw::Boolean(0));
  EXPECT_NE(nw::Boolean(true), nw::Boolean(1));  // both test true, yet differ
  EXPECT_NE(nw::Boolean(1), nw::Boolean(2));
}

// A pointer is no Boolean: otherwise a text literal would silently read as
// True and could not become a Variant holding text.
static_assert(!std::is_convertible_v<const char*, nw::Boolean>);
static_assert(std::is_convertible_v<bool, nw::Boolean>);
static_assert(std::is_convertible_v<int, nw::Boolean>);

}  // namespace
