// Release notes as the window shows them: the text of one release cut to a size the
// window lays out quickly, reduced to the Markdown subset its Text item renders, and
// which of the links in it may be opened. Plain text in, plain text out: no toolkit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace upd::ui {

// At most this many bytes of one release's notes, and of its summary, are shown: a
// longer text is cut at its last line break before the limit (within a line, at a
// character) and ends with a line "…". Far longer notes would keep the window busy
// laying them out for minutes.
inline constexpr std::size_t kMaxNotesBytes = 65536;
std::string capped_notes(std::string_view text);

// Whether a link clicked in the notes is opened: only "https:" and "mailto:" ones
// (letter case aside). The notes are a signed document, but a link to a local file or
// any other handler is not something a changelog needs.
bool is_openable_link(std::string_view url);

// Whether the text holds nothing but white space.
bool is_blank_text(std::string_view text);

// The notes reduced to what the window renders, line by line: fenced blocks become
// inline code lines, quotes and indentation go, thematic breaks disappear, headings
// become bold lines, table rows are shown literally as inline code, images become links.
// Nothing in the result makes the window load anything: every "<" outside code is
// escaped, so no HTML (an image, a table's background) reaches the Markdown reader, a
// backtick run that its line does not close is escaped, so no code span reaches over a
// line, and a code line is fenced with more backticks than it holds in a row, so it
// cannot end early and let what follows out of the code.
std::string prepare_markdown(std::string_view text);

}  // namespace upd::ui
