// A WindowLink whose callbacks write down, in order, what the engine asked of the
// window: "hide", "show", "quit", "exit code N", "error N", "failure MESSAGE",
// "busy TEXT".
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "updater/install/window_link.h"

namespace upd::test {

class WindowRecorder {
 public:
  WindowRecorder() {
    link.store_exit_code = [this](std::uint8_t code) { add("exit code " + std::to_string(code)); };
    link.hide_window = [this] { add("hide"); };
    link.show_window = [this] { add("show"); };
    link.quit = [this] { add("quit"); };
    link.report_error = [this](engine::WindowError error) {
      add("error " + std::to_string(static_cast<int>(error)));
    };
    link.report_failure = [this](const upd::Error& error) { add("failure " + error.message); };
    link.show_busy = [this](const std::string& text) { add("busy " + text); };
  }
  WindowRecorder(const WindowRecorder&) = delete;
  WindowRecorder& operator=(const WindowRecorder&) = delete;

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  engine::WindowLink link;

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace upd::test
