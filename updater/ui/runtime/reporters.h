// Live progress of a job on the progress screen: the byte counter with its speed,
// thinned for the window, and the stage headline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "updater/pipeline/plan.h"

namespace upd::ui {

// The window sees at most one progress update per this interval.
inline constexpr std::chrono::milliseconds kProgressInterval{90};

// "{done MB} / {total MB} {unit}  ·  {speed} {unit/s}" in the display language, e.g.
// "12 / 85 MB  ·  3.4 MB/s" (decimal megabytes; two spaces, a middle dot, two spaces).
std::string progress_text(std::uint64_t done, std::uint64_t total, double mb_per_s);

// The download estimate: "{:.1f} MB" below 1000 megabytes, else "{:.2f} GB" (decimal).
std::string download_size_text(std::uint64_t bytes);

// Thread-safety: report() may run on several download threads at once; one mutex
// guards the state and is released before `sink` runs.
class ProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Receives the bar's fraction and the text line; called outside the mutex.
  using Sink = std::function<void(float, std::string)>;

  explicit ProgressReporter(Sink sink, Clock clock = {});

  // A report with done below total that comes less than kProgressInterval after the
  // last shown one is dropped; the final report (done >= total) is always shown. The
  // speed is recomputed at most once a second over the bytes of the last window.
  void report(std::uint64_t done, std::uint64_t total);

 private:
  Sink sink_;
  Clock clock_;
  std::mutex mutex_;
  std::uint64_t rate_base_bytes_ = 0;            // guarded by mutex_
  double rate_mb_per_s_ = 0.0;                   // guarded by mutex_
  std::chrono::steady_clock::time_point last_emit_;          // guarded by mutex_
  std::chrono::steady_clock::time_point rate_window_start_;  // guarded by mutex_
};

// A stage as the progress screen shows it.
struct StageView {
  std::string text;  // in the display language
  bool indeterminate = true;
  bool cancellable = false;
};

// Preparing and Downloading run under the cancel flag; later stages do not read it.
StageView stage_view(engine::UpdateStage stage);

}  // namespace upd::ui
