// COM helpers the Win32 half shares: an owning interface pointer, the apartment's
// scope on the calling thread, and the error for a failed HRESULT.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string_view>

#include "platform/system_error.h"

namespace upd::platform::win {

// Releases a COM interface when it goes out of scope.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// Initialises a single-threaded apartment on the calling thread for the scope's
// life, and uninitialises it only when this scope's call succeeded (a thread already
// in another apartment keeps it).
class ComScope {
 public:
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }

 private:
  HRESULT result_;
};

// `context: ` and the system's text for the result (FormatMessage knows HRESULTs).
inline tl::unexpected<Error> fail_hr(std::string_view context, HRESULT hr) {
  return fail_os(context, static_cast<int>(hr));
}

}  // namespace upd::platform::win
