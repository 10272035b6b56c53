// Bringing the open window of a running copy of this program to the front, at the
// request of a second copy that the user just started.
//
// POSIX (Linux): the window's process listens on an abstract Unix socket named
// `name` followed by "-" and the user id (no file to leave behind, nothing on disk
// to plant a link at). A request is one connection; the listener only hears
// connections from processes of its own user (SO_PEERCRED), passes the request on
// and answers with one byte. The requester sends nothing and tells a listener of
// another user nothing.
// Windows: the window carries the property `name`, and a registered window message
// of that name asks it to come forward. The requester finds the window among the
// desktop's top-level windows, allows its process to take the foreground
// (AllowSetForegroundWindow: the requester has just been started by the user, so it
// may give that right away) and sends it the message. The message is let through
// to an elevated window (ChangeWindowMessageFilterEx).
//
// Thread-safety: listen_for_activation on the window's thread; request_activation
// on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"

namespace upd::platform {

// Listening for requests until destroyed. `on_request` runs on a thread of the
// listener's own (POSIX) or on the window's thread (Windows); it must not block.
class ActivationListener {
 public:
  struct State;
  explicit ActivationListener(std::unique_ptr<State> state);
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

 private:
  std::unique_ptr<State> state_;
};

// `native_window`: the window's system handle (an HWND on Windows; not used on
// POSIX). Errors: the system text of the step that failed ("listen on {name}: ...",
// "subclass window: ..."); another process of this user already listening under
// `name` is "listen on {name}: Address already in use (os error 98)".
[[nodiscard]] Result<std::unique_ptr<ActivationListener>> listen_for_activation(const std::string& name,
                                                                                std::uintptr_t native_window,
                                                                                std::function<void()> on_request);

// Asks the window listening under `name`, if there is one, to come to the front and
// waits up to 2 s for it to say it heard. True when it did.
bool request_activation(const std::string& name);

}  // namespace upd::platform
