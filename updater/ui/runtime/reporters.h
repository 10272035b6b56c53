// Live progress of a job on the progress screen: the byte counter with its speed,
// thinned for the window, and the stage headline.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "updater/pipeline/plan.h"

namespace upd::ui {

// The window sees at most one progress update per this interval.
inline constexpr std::chrono::milliseconds kProgressInterval{90};
// The speed is recomputed at most this often, over about the last second.
inline constexpr std::chrono::milliseconds kRateInterval{250};
inline constexpr std::chrono::milliseconds kRateSpan{1000};

// "{done} / {total} {unit}  ·  {speed} {unit/s}" in the display language, e.g.
// "12 / 85 MB  ·  3.4 MB/s" (decimal units; two spaces, a middle dot, two spaces).
// Sizes are whole kilobytes while the total is below a megabyte ("120 / 800 kB"),
// and a speed below 1 MB/s is whole kilobytes per second ("350 kB/s"). Russian
// writes a decimal comma ("3,4 МБ/с").
std::string progress_text(std::uint64_t done, std::uint64_t total, double mb_per_s);

// The download estimate: whole kilobytes below a megabyte ("350 kB"), "{:.1f} MB"
// below 1000 megabytes, else "{:.2f} GB" (decimal units; a decimal comma in Russian).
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
  // speed is recomputed once kRateInterval has passed since it last was, over the
  // bytes since the oldest sample of the last kRateSpan (0.0 until then), so it
  // moves with the bar while data flows.
  void report(std::uint64_t done, std::uint64_t total);

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t bytes = 0;
  };

  Sink sink_;
  Clock clock_;
  std::mutex mutex_;
  double rate_mb_per_s_ = 0.0;                       // guarded by mutex_
  std::chrono::steady_clock::time_point last_emit_;  // guarded by mutex_
  std::deque<Sample> rate_samples_;                  // guarded by mutex_; never empty, oldest first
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
