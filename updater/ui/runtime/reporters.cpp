/*
 * Formats byte counts and speeds in decimal units for the display language, and throttles download
 * reports before they reach the window. ProgressReporter keeps a mutex-guarded deque of
 * timestamped byte counts. Each report may append to it, and the speed comes from the bytes added
 * since the sample at the start of a roughly one-second window. The fraction and text are handed
 * to the sink after the lock is released. stage_view maps an update stage to its headline and its
 * indeterminate and cancellable flags.
 */
#include "updater/ui/runtime/reporters.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"

namespace upd::ui {

namespace texts = engine::texts;

namespace {

// A figure as the display language writes it: Russian uses a decimal comma.
std::string localised(std::string figure) {
  if (engine::display_is_russian()) std::replace(figure.begin(), figure.end(), '.', ',');
  return figure;
}

// Whole kilobytes, rounded; below this a size reads in kilobytes.
std::uint64_t kilobytes(std::uint64_t bytes) { return (bytes + 500) / 1000; }
constexpr std::uint64_t kKilobytesShown = 1000;

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t total, double mb_per_s) {
  std::string sizes;
  // The total alone picks the unit, so both figures share it, for example 120,000 of 800,000 bytes
  // gives "120 / 800 kB".
  if (kilobytes(total) < kKilobytesShown) {
    sizes = fmt::format("{} / {} {}", kilobytes(done), kilobytes(total), engine::pick(texts::kUnitKilobytes));
  } else {
    // Whole megabytes have no decimal point, so no localising is needed.
    sizes = fmt::format("{:.0f} / {:.0f} {}", static_cast<double>(done) / 1'000'000.0,
                        static_cast<double>(total) / 1'000'000.0, engine::pick(texts::kUnitMegabytes));
  }
  // The threshold uses the rounded value: 0.9996 MB/s rounds to 1000 kB/s and is shown as "1.0
  // MB/s".
  const long long kilobytes_per_second = std::llround(mb_per_s * 1000.0);
  const std::string speed =
      kilobytes_per_second < 1000
          ? fmt::format("{} {}", kilobytes_per_second, engine::pick(texts::kUnitKilobytesPerSecond))
          : localised(fmt::format("{:.1f} {}", mb_per_s, engine::pick(texts::kUnitMegabytesPerSecond)));
  return fmt::format("{}  \u00b7  {}", sizes, speed);
}

std::string download_size_text(std::uint64_t bytes) {
  if (kilobytes(bytes) < kKilobytesShown)
    return fmt::format("{} {}", kilobytes(bytes), engine::pick(texts::kUnitKilobytes));
  const double megabytes = static_cast<double>(bytes) / 1'000'000.0;
  // 999,600 bytes rounds to 1000 kB and is shown as "1.0 MB", while 1,500,000,000 bytes is 1500 MB
  // and is shown as "1.50 GB".
  if (megabytes >= 1000.0)
    return localised(fmt::format("{:.2f} {}", megabytes / 1000.0, engine::pick(texts::kUnitGigabytes)));
  return localised(fmt::format("{:.1f} {}", megabytes, engine::pick(texts::kUnitMegabytes)));
}

ProgressReporter::ProgressReporter(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {
  // An empty Clock falls back to steady_clock.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  const auto now = clock_();
  // The throttle clock starts one interval in the past: the first report is shown.
  last_emit_ = now - kProgressInterval;
  // The zero-byte sample keeps the deque non-empty and measures the first speed from construction.
  rate_samples_.push_back({now, 0});
}

void ProgressReporter::report(std::uint64_t done, std::uint64_t total) {
  float fraction = 0;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // done >= total bypasses the throttle, including done above total.
    if (done < total && now - last_emit_ < kProgressInterval) return;
    last_emit_ = now;
    if (now - rate_samples_.back().at >= kRateInterval) {
      while (rate_samples_.size() > 1 && now - rate_samples_[1].at >= kRateSpan) rate_samples_.pop_front();
      const Sample& base = rate_samples_.front();
      const double elapsed = std::chrono::duration<double>(now - base.at).count();
      // A byte count that went backwards gives a speed of 0 instead of an unsigned wrap.
      const std::uint64_t delta = done > base.bytes ? done - base.bytes : 0;
      // elapsed is at least kRateInterval because the base is no newer than the back sample, so
      // this never divides by zero.
      rate_mb_per_s_ = static_cast<double>(delta) / 1'000'000.0 / elapsed;
      rate_samples_.push_back({now, done});
    }
    fraction = static_cast<float>(
        std::min(1.0, static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1))));
    text = progress_text(done, total, rate_mb_per_s_);
  }
  // Calling the sink outside the lock keeps a slow sink from blocking other download threads.
  if (sink_) sink_(fraction, std::move(text));
}

StageView stage_view(engine::UpdateStage stage) {
  // A stage beyond the text table falls back to the table's last text.
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(stage), texts::kStage.size() - 1);
  const bool cancellable = stage == engine::UpdateStage::Preparing || stage == engine::UpdateStage::Downloading;
  // Every stage except Downloading is indeterminate.
  return {std::string(engine::pick(texts::kStage[index])), stage != engine::UpdateStage::Downloading, cancellable};
}

}  // namespace upd::ui
