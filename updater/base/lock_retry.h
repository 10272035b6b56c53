// The one retry policy for file operations that meet a file another process holds:
// at most 10 attempts, retried only while the failure is "locked"
// (platform::is_locked_error), waiting 100 ms, then 1.5 times longer after each wait
// (100, 150, 225, 337, 505, 757, 1135, 1702, 2553 ms).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/result.h"

namespace upd::engine {

inline constexpr int kLockRetryAttempts = 10;

// Runs `attempt` until it succeeds or the policy gives up. `action` names it in
// messages ("rename {} -> {}"): a failure that is not a lock ends at once with
// "{action}: {error}"; each locked failure but the last logs WARN
// "{action} locked (attempt {n}/10), retry in {ms}ms"; the tenth gives
// "{action}: {error} (after 10 attempts)". The OS code of the last failure is kept.
[[nodiscard]] Result<void> retry_while_locked(const std::string& action, const std::function<Result<void>()>& attempt);

// Tests replace the sleep between attempts; nothing replaced means a real sleep.
void set_lock_retry_sleep(std::function<void(std::chrono::milliseconds)> sleep);

}  // namespace upd::engine
