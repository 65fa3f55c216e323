#include "norvane5/nwhWnd.h"

#include "platform/win.h"

namespace {

// Handed to the window as its creation data; it lives as long as the
// library, whatever the platform does with the pointer.
int32_t creationData = 0;

}  // namespace

std::shared_ptr<nwhWnd> nwhWnd::New() { return std::shared_ptr<nwhWnd>(new nwhWnd()); }

nwhWnd::~nwhWnd() { Destroy(); }

int32_t nwhWnd::Handle() const { return handle_; }

void nwhWnd::Create() {
  if (handle_ != 0) Destroy();
  const win::HWND desktop = win::GetDesktopWindow();
  if (desktop == 0) return;
  // A child identifier that differs between windows made at different
  // times; the tick count is read as a signed 32-bit number.
  const int32_t childId = static_cast<int32_t>(win::GetTickCount()) / 101;
  handle_ = win::CreateWindowExA(0, "Button", " ", win::WS_CHILD, 5, 5, 150, 30, desktop, childId,
                                 win::LibraryInstance(), &creationData);
}

void nwhWnd::Destroy() {
  if (handle_ == 0) return;
  win::DestroyWindow(handle_);
  handle_ = 0;
}
