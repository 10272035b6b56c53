// The "WHAT'S NEW" list of the update offer: signed per-release notes files fetched
// from the update nodes, chosen by language and reduced to the Markdown the window's
// styled text shows (Qt's Markdown rendering of the Text item).
#pragma once

#include <QList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "updater/net/nodes.h"
#include "updater/ui/runtime/notes_markdown.h"
#include "updater/ui/window/window_state.h"

namespace upd::ui {

// At most this many releases of the feed's history are listed.
inline constexpr std::size_t kMaxChangelogEntries = 8;

// One release of the history with its notes, when they were fetched and verified.
struct ChangelogSource {
  std::string version;
  std::string date;
  std::optional<format::ReleaseNotes> notes;
};

// The first kMaxChangelogEntries history entries in feed order. Notes are fetched as
// "<channel>/<notes file>" with their ".sig"; every failure (absent, unreachable, a
// signature file that is not UTF-8, a document that does not parse) leaves that entry
// without notes and logs nothing, except a signature that does not verify: WARN
// "changelog: {path} signature invalid — skipping notes". Never fails. Runs on the
// worker.
std::vector<ChangelogSource> fetch_changelog(const format::Feed& feed, std::string_view channel, engine::NodeSet& nodes,
                                             const std::vector<std::string>& keys);

// "ru" when `russian` and it is not empty; else "en" when not empty; else "ru".
std::string pick_text(const format::LangText& text, bool russian);

// The window's entries, one per source, in the given language. The notes of an entry
// are one Markdown paragraph (prepare_markdown's output of the capped_notes); an entry
// whose chosen notes are blank has none. The summary is capped as well. Runs on the
// worker: the window's thread only shows the result.
QList<ChangelogEntry> build_changelog(const std::vector<ChangelogSource>& sources, bool russian);

}  // namespace upd::ui
