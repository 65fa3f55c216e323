// The stored options of a socket options object and the one socket they
// are applied to. nwSocketOptions and nwSocketUDPOptions are tables of
// options over one of these; every getter and setter of theirs is one of
// its two calls.
#pragma once

#include "norvane5/Boolean.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nw {

// How an option is written to the socket and read back.
enum class OptionForm {
  Flag,     // a 4-byte integer: 1 only for exactly True (-1), else 0; read as the platform's value
  Number,   // a 4-byte integer, written and read unchanged
  Linger,   // two 16-bit fields, on/off (as Flag) and 0 seconds; read as True or False
  Setting,  // the object's own: stored and read back, never on a socket
};

struct OptionSpec {
  int level;
  int option;
  OptionForm form;
  int32_t initial;
};

class OptionStore {
 public:
  // The options in the order a newly registered socket gets them.
  explicit OptionStore(std::span<const OptionSpec> options);

  // Stores the value and writes it to the registered socket, also when it
  // did not change; a failed write is silent. A Setting is only stored.
  void Assign(std::size_t option, int32_t value);
  // What the registered socket has (0 when the read fails, or without a
  // socket); a Setting as stored.
  int32_t Read(std::size_t option) const;

  Boolean ReuseProperties() const { return reuseProperties_; }
  void ReuseProperties(Boolean value) { reuseProperties_ = value; }
  // 0 before the first registration, -1 after RegisterForUse(-1).
  int32_t Handle() const { return handle_; }
  // A new socket gets every stored option when ReuseProperties is exactly
  // True; the same handle again changes nothing.
  void RegisterForUse(int32_t lSocket);

  // What a new store writes to a socket registered with it: every option's
  // initial value.
  static void WriteInitial(std::span<const OptionSpec> options, int32_t socket);
  // One option's value written to a socket; a failed write is silent.
  static void Write(const OptionSpec& spec, int32_t socket, int32_t value);

 private:
  std::span<const OptionSpec> options_;
  std::vector<int32_t> stored_;
  Boolean reuseProperties_ = true;
  int32_t handle_ = 0;
};

}  // namespace nw
