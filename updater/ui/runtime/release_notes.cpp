/*
 * Fetches each listed release's notes file and its detached signature from the nodes, verifies and
 * parses it, then turns the results into the window's changelog entries. fetch_changelog yields
 * ChangelogSource values on the worker. build_changelog then picks a language per entry, caps the
 * summary and notes, and converts the notes into Markdown before everything becomes QString.
 */
#include "updater/ui/runtime/release_notes.h"

#include <fmt/format.h>

#include "format/release_notes.h"
#include "format/signature.h"
#include "format/utf8.h"
#include "updater/base/log.h"

namespace upd::ui {
namespace {

// Passing the size converts the whole byte string rather than stopping at the first NUL byte.
QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::optional<format::ReleaseNotes> fetch_notes(const std::string& path, engine::NodeSet& nodes,
                                                const std::vector<std::string>& keys) {
  auto document = nodes.fetch(path);
  // A missing document or signature gives no notes without reaching verification.
  if (!document) return std::nullopt;
  auto signature = nodes.fetch(path + ".sig");
  if (!signature || !format::is_valid_utf8(*signature)) return std::nullopt;
  // This is the only failure that is logged.
  if (!format::verify_signature(keys, *document, *signature)) {
    engine::log_warn(fmt::format("changelog: {} signature invalid — skipping notes", path));
    return std::nullopt;
  }
  auto parsed = format::parse_release_notes(*document, path);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::vector<ChangelogSource> fetch_changelog(const format::Feed& feed, std::string_view channel, engine::NodeSet& nodes,
                                             const std::vector<std::string>& keys) {
  std::vector<ChangelogSource> sources;
  for (const format::HistoryEntry& entry : feed.history) {
    // The check comes before building an entry, so a history of 10 entries yields 8 sources, and
    // entries without notes still count toward the cap.
    if (sources.size() == kMaxChangelogEntries) break;
    ChangelogSource source{entry.version, entry.date, std::nullopt};
    // With channel "stable" and notes "1.2.md", the document is "stable/1.2.md" and its signature
    // is "stable/1.2.md.sig".
    if (entry.notes) source.notes = fetch_notes(fmt::format("{}/{}", channel, *entry.notes), nodes, keys);
    sources.push_back(std::move(source));
  }
  return sources;
}

std::string pick_text(const format::LangText& text, bool russian) {
  if (russian && !text.ru.empty()) return text.ru;
  // When russian is false, en is empty and ru is "y", the result is "y".
  if (!text.en.empty()) return text.en;
  return text.ru;
}

QList<ChangelogEntry> build_changelog(const std::vector<ChangelogSource>& sources, bool russian) {
  QList<ChangelogEntry> entries;
  for (const ChangelogSource& source : sources) {
    ChangelogEntry entry;
    entry.version = q(source.version);
    entry.date = q(source.date);
    std::string notes;
    if (source.notes) {
      // The summary is set only when notes were fetched.
      entry.summary = q(capped_notes(pick_text(source.notes->summary, russian)));
      notes = capped_notes(pick_text(source.notes->notes, russian));
    }
    // notes stays empty when the release had no fetched notes.
    entry.has_notes = !is_blank_text(notes);
    // Qt's Markdown reader accepts any text (it has no error to report), so the
    // prepared text is always what is shown.
    if (entry.has_notes) entry.notes << q(prepare_markdown(notes));
    entries << entry;
  }
  return entries;
}

}  // namespace upd::ui
