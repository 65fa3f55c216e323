// nw::Variant: what it holds after an implicit conversion, its text, and
// the one-byte-per-character conversion between text and bytes.
#include "norvane5/Variant.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

namespace {

using nw::Variant;

// T is deduced from the expected value, so the check covers the exact alternative as well as the
// value: an int16_t expectation fails if the variant holds an int32_t of equal value.
template <class T>
void ExpectHolds(const Variant& value, const T& expected) {
  // ASSERT_TRUE returns from this helper on a mismatch, so the std::get below cannot throw
  // std::bad_variant_access.
  ASSERT_TRUE(std::holds_alternative<T>(value)) << "holds alternative " << value.index();
  EXPECT_EQ(std::get<T>(value), expected);
}

TEST(Variant, ConvertsImplicitlyFromEachKind) {
  ExpectHolds(Variant(), nw::Empty());
  // T is spelled out because deduction from the literal would give char[5]; the literal itself
  // converts at the const Variant& parameter.
  ExpectHolds<std::string>("text", "text");  // a literal is text, not a Boolean
  ExpectHolds(Variant(std::string("text")), std::string("text"));
  ExpectHolds(Variant(nw::ByteArray{1, 2}), nw::ByteArray{1, 2});
  ExpectHolds(Variant(uint8_t{200}), uint8_t{200});
  ExpectHolds(Variant(int16_t{-7}), int16_t{-7});
  ExpectHolds(Variant(70000), int32_t{70000});
  // 2^40 is 1099511627776, beyond int32_t, so a narrowed value could not compare equal.
  ExpectHolds(Variant(int64_t{1} << 40), int64_t{1} << 40);
  ExpectHolds(Variant(1.5f), 1.5f);
  ExpectHolds(Variant(1.5), 1.5);
  ExpectHolds(Variant(nw::Boolean(true)), nw::Boolean(true));
}

struct TextCase {
  const char* what;
  Variant value;
  std::string text;
  // GoogleTest finds this by argument-dependent lookup and prints the label as the parameter.
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }
};

class ToText : public testing::TestWithParam<TextCase> {};

// The nw:: qualifier is needed because plain ToText names the fixture class here.
TEST_P(ToText, GivesTheRuntimesText) { EXPECT_EQ(nw::ToText(GetParam().value), GetParam().text); }

// Numbers in decimal; floating values in the shortest form that reads back
// the same, without a trailing ".0".
INSTANTIATE_TEST_SUITE_P(
    Variant, ToText,
    testing::Values(
        TextCase{"empty", Variant(), ""}, TextCase{"text", std::string("a b"), "a b"},
        TextCase{"text with zero and high bytes", std::string("a\0\xff", 3),
                 std::string("a\0\xff", 3)},
        TextCase{"bytes", nw::ByteArray{'h', 0, 0xe9}, std::string("h\0\xe9", 3)},
        TextCase{"no bytes", nw::ByteArray{}, ""},
        TextCase{"byte", uint8_t{255}, "255"},
        TextCase{"int16", std::numeric_limits<int16_t>::min(), "-32768"},
        TextCase{"int32", std::numeric_limits<int32_t>::min(), "-2147483648"},
        TextCase{"int64", std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        TextCase{"float tenth", 0.1f, "0.1"}, TextCase{"float whole", 3.0f, "3"},
        TextCase{"float third", 1.0f / 3, "0.33333334"},
        TextCase{"float 2^24", 16777216.0f, "16777216"},
        TextCase{"double tenth", 0.1, "0.1"}, TextCase{"double whole", -250.0, "-250"},
        TextCase{"double third", 1.0 / 3, "0.3333333333333333"},
        TextCase{"double sum", 0.1 + 0.2, "0.30000000000000004"},
        TextCase{"double large", 1e20, "1e+20"},
        TextCase{"True", nw::Boolean(true), "True"}, TextCase{"False", nw::Boolean(false), "False"},
        TextCase{"1 is not 0", nw::Boolean(1), "True"}),
    [](const testing::TestParamInfo<TextCase>& testInfo) {
      // Test names may hold only letters, digits and underscores, so "float 2^24" becomes
      // "float_2_24". Labels must stay distinct after this replacement, since names within a suite
      // must be unique.
      std::string name = testInfo.param.what;
      for (char& c : name) {
        // std::isalnum is undefined for negative values other than EOF, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// What the shortest form promises, over values that need every digit count.
TEST(Variant, FloatingTextReadsBackTheSameValue) {
  // 1.0000000000000002 is the next double above 1, so dropping its last digit would read back as
  // 1.
  for (double value : {1e-300, 123456.789, 2.0 / 3, 1.0000000000000002, -9.87654321e15}) {
    EXPECT_EQ(std::strtod(nw::ToText(value).c_str(), nullptr), value) << nw::ToText(value);
  }
  for (float value : {1e-30f, 123456.79f, 2.0f / 3, 1.0000001f, -9.876543e15f}) {
    // strtod gives the double nearest the text, which for "1.0000001" differs from the widened
    // float; the cast rounds it back before comparing.
    EXPECT_EQ(static_cast<float>(std::strtod(nw::ToText(value).c_str(), nullptr)), value)
        << nw::ToText(value);
  }
}

TEST(TextAndBytes, OneBytePerCharacterBothWays) {
  std::string every;
  nw::ByteArray bytes;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    every.push_back(static_cast<char>(b));
    bytes.push_back(static_cast<uint8_t>(b));
  }
  // The text starts with a zero byte, so a conversion that stopped there would yield nothing.
  EXPECT_EQ(nw::TextToBytes(every), bytes);
  EXPECT_EQ(nw::BytesToText(bytes), every);
  EXPECT_TRUE(nw::TextToBytes("").empty());
  EXPECT_TRUE(nw::BytesToText({}).empty());
}

}  // namespace
