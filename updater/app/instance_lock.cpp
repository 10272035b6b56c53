/*
 * Takes the single-instance named lock. Only a successor run, one whose raw arguments hold
 * --self-updated or --delegated, retries, until kSuccessorLockWait has passed since the first
 * attempt.
 */
#include "updater/app/instance_lock.h"

#include <algorithm>
#include <thread>

namespace upd::engine {

std::optional<InstanceLock> acquire_instance_lock(const std::vector<std::string>& args) {
  const bool successor = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--self-updated" || arg == "--delegated";
  });
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (auto lock = platform::try_acquire_named_lock(kInstanceLockName)) return lock;
    if (!successor) return std::nullopt;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= kSuccessorLockWait) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kSuccessorLockWait - elapsed);
    // Sleeping at most the time left keeps the last attempt close to the deadline instead of
    // running past it by up to 50 ms.
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(50), left));
  }
}

}  // namespace upd::engine
