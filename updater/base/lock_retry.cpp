/*
 * Runs an attempt again while it fails with a lock error, waiting longer before each new try. The
 * wait goes through a sleep function that tests can replace, guarded by a mutex.
 */
#include "updater/base/lock_retry.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/files.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

std::mutex g_sleep_mutex;
std::function<void(std::chrono::milliseconds)> g_sleep;

void sleep_for(std::chrono::milliseconds wait) {
  std::function<void(std::chrono::milliseconds)> sleep;
  {
    std::lock_guard lock(g_sleep_mutex);
    // The function is copied under the lock and called outside it, so a sleep never holds the
    // mutex.
    sleep = g_sleep;
  }
  if (sleep)
    sleep(wait);
  else
    std::this_thread::sleep_for(wait);
}

}  // namespace

void set_lock_retry_sleep(std::function<void(std::chrono::milliseconds)> sleep) {
  std::lock_guard lock(g_sleep_mutex);
  g_sleep = std::move(sleep);
}

Result<void> retry_while_locked(const std::string& action, const std::function<Result<void>()>& attempt) {
  long long wait_ms = 100;  // truncated at each step: 100, 150, 225, 337, 505, ...
  for (int n = 1;; ++n) {
    auto outcome = attempt();
    if (outcome) return {};
    Error error = std::move(outcome).error();
    // Any failure other than a lock ends at once, keeping the OS code.
    if (!platform::is_locked_error(error)) return fail(fmt::format("{}: {}", action, error.message), error.os_code);
    if (n == kLockRetryAttempts)
      return fail(fmt::format("{}: {} (after {} attempts)", action, error.message, kLockRetryAttempts), error.os_code);
    const auto wait = std::chrono::milliseconds(wait_ms);
    log_warn(fmt::format("{} locked (attempt {}/{}), retry in {}ms", action, n, kLockRetryAttempts, wait.count()));
    sleep_for(wait);
    // Integer arithmetic truncates each step: 225 * 3 / 2 gives 337.
    wait_ms = wait_ms * 3 / 2;
  }
}

}  // namespace upd::engine
