// Collects the engine's log lines during a test, as "LEVEL | message" (the
// timestamp removed), in the order they were written.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "updater/base/log.h"

namespace upd::test {

class LogCapture {
 public:
  LogCapture() {
    engine::set_log_sink_for_tests([this](std::string_view line) {
      const auto cut = line.find(" | ");
      std::lock_guard lock(mutex_);
      lines_.emplace_back(cut == std::string_view::npos ? line : line.substr(cut + 3));
    });
  }
  ~LogCapture() { engine::set_log_sink_for_tests({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace upd::test
