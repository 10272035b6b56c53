#include "updater/ui/runtime/reporters.h"

#include <algorithm>

#include <fmt/format.h>

#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"

namespace upd::ui {

namespace texts = engine::texts;

std::string progress_text(std::uint64_t done, std::uint64_t total, double mb_per_s) {
  return fmt::format("{:.0f} / {:.0f} {}  \u00b7  {:.1f} {}", static_cast<double>(done) / 1'000'000.0,
                     static_cast<double>(total) / 1'000'000.0, engine::pick(texts::kUnitMegabytes), mb_per_s,
                     engine::pick(texts::kUnitMegabytesPerSecond));
}

std::string download_size_text(std::uint64_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1'000'000.0;
  if (megabytes >= 1000.0) return fmt::format("{:.2f} {}", megabytes / 1000.0, engine::pick(texts::kUnitGigabytes));
  return fmt::format("{:.1f} {}", megabytes, engine::pick(texts::kUnitMegabytes));
}

ProgressReporter::ProgressReporter(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  const auto now = clock_();
  // The throttle clock starts one interval in the past: the first report is shown.
  last_emit_ = now - kProgressInterval;
  rate_window_start_ = now;
}

void ProgressReporter::report(std::uint64_t done, std::uint64_t total) {
  float fraction = 0;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (done < total && now - last_emit_ < kProgressInterval) return;
    last_emit_ = now;
    const double elapsed = std::chrono::duration<double>(now - rate_window_start_).count();
    if (elapsed >= 1.0) {
      const std::uint64_t delta = done > rate_base_bytes_ ? done - rate_base_bytes_ : 0;
      rate_mb_per_s_ = static_cast<double>(delta) / 1'000'000.0 / elapsed;
      rate_base_bytes_ = done;
      rate_window_start_ = now;
    }
    fraction = static_cast<float>(
        std::min(1.0, static_cast<double>(done) / static_cast<double>(std::max<std::uint64_t>(total, 1))));
    text = progress_text(done, total, rate_mb_per_s_);
  }
  if (sink_) sink_(fraction, std::move(text));
}

StageView stage_view(engine::UpdateStage stage) {
  const auto index = std::min<std::size_t>(static_cast<std::size_t>(stage), texts::kStage.size() - 1);
  const bool cancellable = stage == engine::UpdateStage::Preparing || stage == engine::UpdateStage::Downloading;
  return {std::string(engine::pick(texts::kStage[index])), stage != engine::UpdateStage::Downloading, cancellable};
}

}  // namespace upd::ui
