/*
 * Builds the exception from a number alone: the number picks a fixed text for std::runtime_error
 * and is kept beside it.
 */
#include "norvane5/RuntimeError.h"

namespace nw {

namespace {

const char* TextOf(int32_t number) {
  switch (number) {
    case RuntimeError::InvalidArgument: return "Invalid procedure call or argument";
    case RuntimeError::Overflow: return "Overflow";
    case RuntimeError::SubscriptOutOfRange: return "Subscript out of range";
    case RuntimeError::TypeMismatch: return "Type mismatch";
    // Unlisted numbers share this text, so only the number tells them apart.
    default: return "Application-defined or object-defined error";
  }
}

}  // namespace

RuntimeError::RuntimeError(int32_t number) : std::runtime_error(TextOf(number)), number_(number) {}

}  // namespace nw
