// A text most objects never hold (a tag, the last error's description): it
// takes the room of one pointer until it is given a value, where a
// std::string would take four.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace nw {

class RareText {
 public:
  std::string Get() const { return text_ ? *text_ : std::string(); }
  void Set(std::string value) {
    if (value.empty()) {
      text_.reset();
    } else if (text_) {
      *text_ = std::move(value);
    } else {
      text_ = std::make_unique<std::string>(std::move(value));
    }
  }
  // Read and cleared.
  std::string Take() {
    std::string text;
    if (text_) text.swap(*text_);
    text_.reset();
    return text;
  }

 private:
  std::unique_ptr<std::string> text_;  // null while empty
};

}  // namespace nw
