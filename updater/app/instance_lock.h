// The single-instance lock: at most one updater applies, verifies or shows its
// window at a time. Held from acquisition until the process ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"

namespace upd::engine {

inline constexpr const char* kInstanceLockName = "quolatalk-updater-instance";
inline constexpr std::chrono::milliseconds kSuccessorLockWait{5000};

using InstanceLock = platform::NamedLock;

// One attempt decides, unless the arguments hold --self-updated or --delegated:
// then the predecessor may still be exiting, and attempts repeat for up to 5 s,
// sleeping min(50 ms, time left) between them. Nothing when not acquired.
std::optional<InstanceLock> acquire_instance_lock(const std::vector<std::string>& args);

}  // namespace upd::engine
