// The window is found by a property of its own and called by a registered message,
// both named after the program: no other program's window answers to them.
#include "platform/window_activation.h"

#include <windows.h>
#include <commctrl.h>

#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

constexpr UINT kAnswerWaitMs = 2000;
constexpr UINT_PTR kSubclassId = 0x71756f6c;  // any value of our own
constexpr LRESULT kHeard = 0x4f4b;

struct Found {
  std::wstring property;
  HWND window = nullptr;
};

BOOL CALLBACK find_marked_window(HWND window, LPARAM data) {
  auto* found = reinterpret_cast<Found*>(data);
  if (::GetPropW(window, found->property.c_str()) == nullptr) return TRUE;
  found->window = window;
  return FALSE;
}

}  // namespace

struct ActivationListener::State {
  HWND window = nullptr;
  std::wstring property;
  UINT message = 0;
  std::function<void()> on_request;

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
    auto* state = reinterpret_cast<State*>(data);
    if (message == state->message) {
      state->on_request();
      return kHeard;
    }
    return ::DefSubclassProc(window, message, wparam, lparam);
  }
};

ActivationListener::ActivationListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

ActivationListener::~ActivationListener() {
  if (!state_) return;
  ::RemoveWindowSubclass(state_->window, &State::proc, kSubclassId);
  ::RemovePropW(state_->window, state_->property.c_str());
}

Result<std::unique_ptr<ActivationListener>> listen_for_activation(const std::string& name,
                                                                  std::uintptr_t native_window,
                                                                  std::function<void()> on_request) {
  auto state = std::make_unique<ActivationListener::State>();
  state->window = reinterpret_cast<HWND>(native_window);
  state->property = win::wide(name);
  state->on_request = std::move(on_request);
  state->message = ::RegisterWindowMessageW(state->property.c_str());
  if (state->message == 0) return fail_os("register window message " + name, static_cast<int>(::GetLastError()));
  // A second copy without administrator rights may still call an elevated window.
  ::ChangeWindowMessageFilterEx(state->window, state->message, MSGFLT_ALLOW, nullptr);
  if (!::SetWindowSubclass(state->window, &ActivationListener::State::proc, kSubclassId,
                           reinterpret_cast<DWORD_PTR>(state.get())))
    return fail_os("subclass window", static_cast<int>(::GetLastError()));
  if (!::SetPropW(state->window, state->property.c_str(), reinterpret_cast<HANDLE>(1))) {
    const auto code = static_cast<int>(::GetLastError());
    ::RemoveWindowSubclass(state->window, &ActivationListener::State::proc, kSubclassId);
    return fail_os("mark window " + name, code);
  }
  return std::make_unique<ActivationListener>(std::move(state));
}

bool request_activation(const std::string& name) {
  Found found{win::wide(name), nullptr};
  ::EnumWindows(&find_marked_window, reinterpret_cast<LPARAM>(&found));
  if (found.window == nullptr) return false;
  const UINT message = ::RegisterWindowMessageW(found.property.c_str());
  if (message == 0) return false;
  DWORD process = 0;
  ::GetWindowThreadProcessId(found.window, &process);
  // This copy was just started by the user and may hand its right to take the
  // foreground to the window's process.
  if (process != 0) ::AllowSetForegroundWindow(process);
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(found.window, message, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerWaitMs, &answer) == 0)
    return false;
  return answer == static_cast<DWORD_PTR>(kHeard);
}

}  // namespace upd::platform
