// The cases of wsGetData that every buffering object answers alike: what
// the caller's variable holds and MaxLen asks for, taken from a buffer that
// holds "hello".
#pragma once

#include "norvane5/ByteArray.h"
#include "norvane5/Variant.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace nwtest {

struct GetCase {
  friend void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  nw::Variant data;  // what the caller passes
  int32_t maxLen;    // in
  nw::Variant expected;
  int32_t maxLenAfter;
  int32_t left;  // bytes still buffered
};

inline std::vector<GetCase> GetDataCases() {
  const nw::ByteArray kHe{'h', 'e'};
  const nw::ByteArray kHello{'h', 'e', 'l', 'l', 'o'};
  const nw::ByteArray kCleared{0};
  return {GetCase{"TextAll", std::string("old"), -1, std::string("hello"), 5, 0},
          GetCase{"TextTwo", std::string(), 2, std::string("he"), 2, 3},
          GetCase{"TextMore", std::string(), 100, std::string("hello"), 5, 0},
          GetCase{"TextZero", std::string("old"), 0, std::string(), 0, 5},
          GetCase{"TextBelowMinusOne", std::string("old"), -2, std::string(), -2, 5},
          GetCase{"BytesAll", nw::ByteArray{}, -1, kHello, 5, 0},
          GetCase{"BytesTwo", nw::ByteArray{9}, 2, kHe, 2, 3},
          GetCase{"BytesZero", nw::ByteArray{9, 9}, 0, kCleared, 0, 5},
          GetCase{"EmptyVariant", nw::Variant{}, -1, nw::Variant{}, 5, 5},
          GetCase{"Number", int32_t{7}, 2, int32_t{7}, 2, 5}};
}

}  // namespace nwtest
