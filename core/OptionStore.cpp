/*
 * Keeps one value per row of an option table and carries it to the socket registered last. Assign
 * stores and then writes, RegisterForUse replays the stored values onto a new socket, and both go
 * through Write, which picks the call by the row's form. Read asks the socket, not the stored
 * values, except for a Setting.
 */
#include "core/OptionStore.h"

#include "core/SocketCommon.h"
#include "platform/win.h"

namespace nw {

// Only a view of the table is kept, so the table must outlive the store. stored_ runs parallel to
// it: one index serves both.
OptionStore::OptionStore(std::span<const OptionSpec> options) : options_(options) {
  stored_.reserve(options.size());
  for (const OptionSpec& spec : options) stored_.push_back(spec.initial);
}

void OptionStore::Assign(std::size_t option, int32_t value) {
  stored_[option] = value;
  Write(options_[option], handle_, value);
}

void OptionStore::Write(const OptionSpec& spec, int32_t socket, int32_t value) {
  switch (spec.form) {
    case OptionForm::Flag:
      WriteFlag(socket, spec.level, spec.option, Boolean(value));
      break;
    case OptionForm::Number:
      WriteOption(socket, spec.level, spec.option, value);
      break;
    case OptionForm::Linger: {
      if (!HasSocket(socket)) return;
      // On with 0 seconds makes closesocket drop unsent data and reset the connection.
      const win::LINGER linger{static_cast<uint16_t>(Boolean(value).IsTrue() ? 1 : 0), 0};
      win::setsockopt(socket, spec.level, spec.option, reinterpret_cast<const char*>(&linger), sizeof linger);
      break;
    }
    case OptionForm::Setting:
      break;
  }
}

void OptionStore::WriteInitial(std::span<const OptionSpec> options, int32_t socket) {
  for (const OptionSpec& spec : options) Write(spec, socket, spec.initial);
}

int32_t OptionStore::Read(std::size_t option) const {
  const OptionSpec& spec = options_[option];
  switch (spec.form) {
    case OptionForm::Flag:
    case OptionForm::Number:
      return ReadOption(handle_, spec.level, spec.option);
    case OptionForm::Linger: {
      win::LINGER linger{0, 0};
      int length = sizeof linger;
      if (!HasSocket(handle_) ||
          win::getsockopt(handle_, spec.level, spec.option, reinterpret_cast<char*>(&linger), &length) != 0) {
        return Boolean(false).Value();
      }
      return Boolean(linger.l_onoff != 0).Value();
    }
    case OptionForm::Setting:
      break;
  }
  return stored_[option];
}

void OptionStore::RegisterForUse(int32_t lSocket) {
  if (lSocket == handle_) return;
  // Recorded before the early return, so later Assign and Read calls use the new handle even when
  // nothing is replayed.
  handle_ = lSocket;
  if (lSocket == -1 || !reuseProperties_.IsTrue()) return;
  for (std::size_t i = 0; i < options_.size(); ++i) Write(options_[i], lSocket, stored_[i]);
}

}  // namespace nw
