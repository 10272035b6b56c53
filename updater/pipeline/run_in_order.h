// Running independent steps of a stage (building files, flushing folders) several at
// once, with the log and the outcome of running them one after another.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/result.h"

namespace upd::engine {

// Steps run at once. The steps wait on the disk as much as on a core, so there are
// as many on a machine with fewer cores; the memory a step may hold (a chunk and a
// write buffer in assembly) bounds the number.
inline constexpr std::size_t kMaxInOrderWorkers = 4;

// Calls build(0) ... build(count - 1) on up to kMaxInOrderWorkers threads (the
// caller's among them), which claim indices in order. The log lines of each call are
// held and logged in index order, so the log reads as if the calls had run one after
// another. After a failure no further index is started; the calls under way finish,
// and the error of the lowest failing index is returned (the lines of later indices
// are dropped): the same error and lines as running them in order would give.
[[nodiscard]] Result<void> run_in_order(std::size_t count, const std::function<Result<void>(std::size_t)>& build);

}  // namespace upd::engine
