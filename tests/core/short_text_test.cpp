#include "core/ShortText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both sides of the 15 characters kept in place, empty and far longer.
const std::vector<std::string> kTexts = {
    "", "0", "127.0.0.1", "123456789012345", "1234567890123456", "2001:db8:85a3::8a2e:370:7334 and more",
};

TEST(ShortText, HoldsEveryTextAcrossEveryChangeOfLength) {
  for (const std::string& first : kTexts) {
    for (const std::string& second : kTexts) {
      SCOPED_TRACE("from \"" + first + "\" to \"" + second + "\"");
      nw::ShortText text(first);
      EXPECT_EQ(text.Get(), first);
      EXPECT_EQ(text.Empty(), first.empty());
      text.Set(second);
      EXPECT_EQ(text.Get(), second);
      EXPECT_EQ(text.View(), second);
      EXPECT_EQ(text.Empty(), second.empty());

      // Copies are texts of their own.
      nw::ShortText copy(text);
      nw::ShortText assigned(first);
      assigned = text;
      text.Set(first);
      EXPECT_EQ(copy.Get(), second);
      EXPECT_EQ(assigned.Get(), second);
      EXPECT_EQ(text.Get(), first);

      // A text set from what it holds itself, and assigned to itself.
      copy.Set(copy.View());
      EXPECT_EQ(copy.Get(), second);
      const std::size_t cut = second.empty() ? 0 : 1;
      copy.Set(copy.View().substr(cut));
      EXPECT_EQ(copy.Get(), second.substr(cut));
      auto& same = assigned;
      assigned = same;
      EXPECT_EQ(assigned.Get(), second);

      assigned.Clear();
      EXPECT_TRUE(assigned.Empty());
      EXPECT_EQ(assigned.Get(), "");
    }
  }
}

TEST(ShortText, StartsEmpty) {
  const nw::ShortText text;
  EXPECT_TRUE(text.Empty());
  EXPECT_EQ(text.Get(), "");
}

}  // namespace
