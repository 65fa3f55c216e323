// A hidden window owned by this object. The library's session keeps one as
// its notification window; callers may create their own.
#pragma once

#include "norvane5/Export.h"

#include <cstdint>
#include <memory>

class NW_EXPORT nwhWnd {
 public:
  static std::shared_ptr<nwhWnd> New();
  ~nwhWnd();
  nwhWnd(const nwhWnd&) = delete;
  nwhWnd& operator=(const nwhWnd&) = delete;

  // The window's handle, 0 when the object owns none.
  int32_t Handle() const;
  // Creates the hidden window, replacing one the object already owns.
  void Create();
  // Destroys the window if there is one.
  void Destroy();

 private:
  nwhWnd() = default;
  int32_t handle_ = 0;
};
