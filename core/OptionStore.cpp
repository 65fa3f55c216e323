#include "core/OptionStore.h"

#include "core/SocketCommon.h"
#include "platform/win.h"

namespace nw {

OptionStore::OptionStore(std::span<const OptionSpec> options) : options_(options) {
  stored_.reserve(options.size());
  for (const OptionSpec& spec : options) stored_.push_back(spec.initial);
}

void OptionStore::Assign(std::size_t option, int32_t value) {
  const OptionSpec& spec = options_[option];
  stored_[option] = value;
  switch (spec.form) {
    case OptionForm::Flag:
      WriteFlag(handle_, spec.level, spec.option, Boolean(value));
      break;
    case OptionForm::Number:
      WriteOption(handle_, spec.level, spec.option, value);
      break;
    case OptionForm::Linger: {
      if (!HasSocket(handle_)) return;
      const win::LINGER linger{static_cast<uint16_t>(Boolean(value).IsTrue() ? 1 : 0), 0};
      win::setsockopt(handle_, spec.level, spec.option, reinterpret_cast<const char*>(&linger), sizeof linger);
      break;
    }
    case OptionForm::Setting:
      break;
  }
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
  handle_ = lSocket;
  if (lSocket == -1 || !reuseProperties_.IsTrue()) return;
  for (std::size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].form != OptionForm::Setting) Assign(i, stored_[i]);
  }
}

}  // namespace nw
