#include "updater/ui/runtime/release_notes.h"

#include <algorithm>

#include <fmt/format.h>

#include "format/release_notes.h"
#include "format/signature.h"
#include "format/utf8.h"
#include "updater/base/log.h"

namespace upd::ui {
namespace {

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string trim_right(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// One line as inline code; a blank line gives nothing.
std::string inline_code(std::string_view line) {
  if (is_blank(line)) return {};
  const std::string text = trim_right(line);
  if (text.find('`') != std::string::npos) return "`` " + text + " ``";
  return "`" + text + "`";
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_thematic_break(std::string_view line) {
  return line.size() >= 3 && line.find_first_not_of("*-_") == std::string_view::npos;
}

std::optional<format::ReleaseNotes> fetch_notes(const std::string& path, engine::NodeSet& nodes,
                                                const std::vector<std::string>& keys) {
  auto document = nodes.fetch(path);
  if (!document) return std::nullopt;
  auto signature = nodes.fetch(path + ".sig");
  if (!signature || !format::is_valid_utf8(*signature)) return std::nullopt;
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
    if (sources.size() == kMaxChangelogEntries) break;
    ChangelogSource source{entry.version, entry.date, std::nullopt};
    if (entry.notes) source.notes = fetch_notes(fmt::format("{}/{}", channel, *entry.notes), nodes, keys);
    sources.push_back(std::move(source));
  }
  return sources;
}

std::string pick_text(const format::LangText& text, bool russian) {
  if (russian && !text.ru.empty()) return text.ru;
  if (!text.en.empty()) return text.en;
  return text.ru;
}

std::string prepare_markdown(std::string_view text) {
  std::string out;
  bool fenced = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (starts_with(line, "```") || starts_with(line, "~~~")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      out += inline_code(line) + "  \n";
      continue;
    }
    const auto first = line.find_first_not_of(" \t");
    line.remove_prefix(first == std::string_view::npos ? line.size() : first);
    while (!line.empty() && line.front() == '>') {
      line.remove_prefix(1);
      const auto rest = line.find_first_not_of(" \t");
      line.remove_prefix(rest == std::string_view::npos ? line.size() : rest);
    }
    if (is_thematic_break(line)) continue;
    if (starts_with(line, "#")) {
      line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
      const auto a = line.find_first_not_of(" \t");
      if (a == std::string_view::npos) continue;
      out += "**" + trim_right(line.substr(a)) + "**\n";
      continue;
    }
    if (line.find('|') != std::string_view::npos) {
      out += inline_code(line) + "  \n";
      continue;
    }
    std::string plain(line);
    for (std::size_t at = plain.find("!["); at != std::string::npos; at = plain.find("![", at)) plain.erase(at, 1);
    out += plain + "\n";
  }
  return out;
}

QList<ChangelogEntry> build_changelog(const std::vector<ChangelogSource>& sources, bool russian) {
  QList<ChangelogEntry> entries;
  for (const ChangelogSource& source : sources) {
    ChangelogEntry entry;
    entry.version = q(source.version);
    entry.date = q(source.date);
    std::string notes;
    if (source.notes) {
      entry.summary = q(pick_text(source.notes->summary, russian));
      notes = pick_text(source.notes->notes, russian);
    }
    entry.has_notes = !is_blank(notes);
    // Qt's Markdown reader accepts any text (it has no error to report), so the
    // prepared text is always what is shown.
    if (entry.has_notes) entry.notes << q(prepare_markdown(notes));
    entries << entry;
  }
  return entries;
}

}  // namespace upd::ui
