#include "updater/ui/runtime/notes_markdown.h"

#include <algorithm>
#include <cctype>

namespace upd::ui {
namespace {

std::string trim_right(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// The longest run of backticks in the text.
std::size_t longest_backtick_run(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// One line as inline code; a blank line gives nothing. A line holding backticks is
// fenced with one more than its longest run and spaced inside ("`` x`y ``"), so that
// no run inside closes the code early.
std::string inline_code(std::string_view line) {
  if (is_blank_text(line)) return {};
  const std::string text = trim_right(line);
  const std::size_t run = longest_backtick_run(text);
  if (run == 0) return "`" + text + "`";
  const std::string fence(run + 1, '`');
  return fence + " " + text + " " + fence;
}

// Where the run of exactly `length` backticks that closes a code span begins, looking
// from `from`; npos when there is none.
std::size_t closing_run(std::string_view line, std::size_t from, std::size_t length) {
  for (std::size_t at = line.find('`', from); at != std::string_view::npos; at = line.find('`', at)) {
    const std::size_t end = std::min(line.find_first_not_of('`', at), line.size());
    if (end - at == length) return at;
    at = end;
  }
  return std::string_view::npos;
}

// The line with every "<" outside code spans escaped ("\\<"), so that the Markdown
// reader sees no HTML in it. A code span is a run of backticks closed by a run of the
// same length on the same line; a run that no run closes is escaped too, so that it
// cannot open a code span that a later line of the paragraph closes (one that would
// hide an unescaped "<" from this check). A backslash escape is kept as it is.
std::string escape_html(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == '\\' && at + 1 < line.size()) {
      out.append(line.substr(at, 2));
      at += 2;
    } else if (c == '`') {
      const std::size_t run_end = std::min(line.find_first_not_of('`', at), line.size());
      const std::size_t close = closing_run(line, run_end, run_end - at);
      if (close == std::string_view::npos) {
        for (; at < run_end; ++at) out += "\\`";
        continue;
      }
      const std::size_t end = close + (run_end - at);
      out.append(line.substr(at, end - at));  // the whole span
      at = end;
    } else {
      if (c == '<') out += '\\';
      out += c;
      ++at;
    }
  }
  return out;
}

// The line with its images turned into links: no "!" is left before a "[" (of "!![",
// both go, or the second "!" would make an image of the first).
std::string without_images(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    if (c == '[')
      while (!out.empty() && out.back() == '!') out.pop_back();
    out += c;
  }
  return out;
}

// The first `limit` bytes or fewer, ending on a whole UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_thematic_break(std::string_view line) {
  return line.size() >= 3 && line.find_first_not_of("*-_") == std::string_view::npos;
}

}  // namespace

bool is_blank_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string capped_notes(std::string_view text) {
  if (text.size() <= kMaxNotesBytes) return std::string(text);
  std::string_view kept = utf8_prefix(text, kMaxNotesBytes);
  if (const auto line_end = kept.rfind('\n'); line_end != std::string_view::npos) kept = kept.substr(0, line_end);
  return std::string(kept) + "\n…";
}

bool is_openable_link(std::string_view url) {
  auto has_scheme = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
  };
  return has_scheme("https:") || has_scheme("mailto:");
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
      out += "**" + escape_html(without_images(trim_right(line.substr(a)))) + "**\n";
      continue;
    }
    if (line.find('|') != std::string_view::npos) {
      out += inline_code(line) + "  \n";
      continue;
    }
    out += escape_html(without_images(line)) + "\n";
  }
  return out;
}

}  // namespace upd::ui
