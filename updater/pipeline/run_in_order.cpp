/*
 * Runs numbered steps on a few threads, yet keeps the log and the returned error as a one-by-one
 * run would give them. Workers claim indices under one mutex and hold each call's log lines.
 * Whichever thread finishes a call then writes out every finished outcome, in order, from the
 * lowest index not yet logged.
 */
#include "updater/pipeline/run_in_order.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "updater/base/log.h"

namespace upd::engine {

Result<void> run_in_order(std::size_t count, const std::function<Result<void>(std::size_t)>& build) {
  const std::size_t workers = std::min(count, kMaxInOrderWorkers);
  // With no steps, one step or a limit of one, no thread starts, and the first failure returns at
  // once.
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) UPD_TRY(build(i));
    return {};
  }
  struct Outcome {
    bool finished = false;
    std::vector<HeldLogLine> lines;
    std::optional<Error> error;
  };
  std::vector<Outcome> outcomes(count);
  std::mutex mutex;  // guards everything below and the outcomes
  std::size_t next = 0;
  std::size_t logged = 0;  // outcomes before this index are logged
  bool failed = false;     // a call failed: start no more
  std::optional<Error> result;
  auto work = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        if (failed || next == count) return;
        index = next++;
      }
      std::vector<HeldLogLine> lines;
      hold_log_lines(&lines);
      auto built = build(index);
      hold_log_lines(nullptr);

      std::lock_guard lock(mutex);
      Outcome& outcome = outcomes[index];
      outcome.finished = true;
      outcome.lines = std::move(lines);
      if (!built) {
        outcome.error = std::move(built.error());
        failed = true;
      }
      // Log every finished call whose predecessors are logged, up to the first failure.
      while (!result && logged < count && outcomes[logged].finished) {
        // Example: if index 2 finishes before index 1, its lines stay held; when 1 finishes, this
        // loop writes 1, then 2. An error stops the loop, so lines of later indices are never
        // written.
        Outcome& done = outcomes[logged++];
        write_log_lines(done.lines);
        done.lines.clear();
        if (done.error) result = std::move(done.error);
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (result) return tl::unexpected(std::move(*result));
  return {};
}

}  // namespace upd::engine
