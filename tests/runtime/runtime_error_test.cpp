// nw::RuntimeError: the runtime's conversion failures with their numbers and
// texts.
#include "norvane5/RuntimeError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct Case {
  int32_t number;
  int32_t expected;  // the runtime's own number for it
  const char* text;
};

const Case kCases[] = {
    {nw::RuntimeError::InvalidArgument, 5, "Invalid procedure call or argument"},
    {nw::RuntimeError::Overflow, 6, "Overflow"},
    {nw::RuntimeError::SubscriptOutOfRange, 9, "Subscript out of range"},
    {nw::RuntimeError::TypeMismatch, 13, "Type mismatch"},
    {1234, 1234, "Application-defined or object-defined error"},
};

TEST(RuntimeError, CarriesItsNumberAndText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const nw::RuntimeError error(c.number);
    const std::runtime_error& standard = error;  // callers may catch it as a standard error
    EXPECT_EQ(error.Number(), c.expected);
    EXPECT_EQ(std::string(standard.what()), c.text);
  }
}

}  // namespace
