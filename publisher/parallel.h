// A small pool for the publisher's independent tasks (cutting files, compressing
// chunks, making patches): `run(i)` is called once for every i in [0, count), from
// up to `threads` threads at once, claiming indexes in ascending order. Each task
// writes only its own result slot, so the output does not depend on the order in
// which tasks finish.
//
// When tasks fail, the error of the lowest failed index is returned, whatever the
// timing; the remaining tasks are not started.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace upd::publisher {

// The number of threads the machine runs at once (at least 1).
inline unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

template <class Task>
[[nodiscard]] Result<void> parallel_for(std::size_t count, unsigned threads, Task run) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<std::pair<std::size_t, Error>> first;  // lowest failed index
  auto worker = [&] {
    for (;;) {
      if (failed) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      Result<void> done = run(i);
      if (!done) {
        std::lock_guard lock(error_mutex);
        if (!first || i < first->first) first.emplace(i, std::move(done).error());
        failed = true;
      }
    }
  };
  const std::size_t n = std::min<std::size_t>(std::max(1u, threads), count);
  std::vector<std::thread> pool;
  pool.reserve(n);
  for (std::size_t t = 1; t < n; ++t) pool.emplace_back(worker);
  worker();
  for (auto& thread : pool) thread.join();
  if (first) return tl::unexpected(std::move(first->second));
  return {};
}

}  // namespace upd::publisher
