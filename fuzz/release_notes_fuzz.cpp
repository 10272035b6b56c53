// Release notes are signed, but whatever bytes they hold, the window must render only
// text: the prepared Markdown may hold no HTML (every "<" outside code escaped), no
// image, and no code span that reaches from one line into the next (it could hide a
// "<" from the line-by-line escaping). Cutting keeps the size and whole characters.
//
// Input: the notes text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/utf8.h"
#include "updater/ui/runtime/notes_markdown.h"

namespace {

// Aborts unless every backtick run of the line that is not escaped is closed on the
// line by a run of the same length, and no "<" or "![" stands outside such a span.
void check_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    const char c = line[at];
    if (c == '\\') {
      at += 2;
    } else if (c == '`') {
      const std::size_t run_end = std::min(line.find_first_not_of('`', at), line.size());
      const std::size_t length = run_end - at;
      std::size_t close = run_end;
      for (;;) {
        close = line.find('`', close);
        if (close == std::string_view::npos) std::abort();
        const std::size_t end = std::min(line.find_first_not_of('`', close), line.size());
        if (end - close == length) {
          at = end;
          break;
        }
        close = end;
      }
    } else {
      if (c == '<') std::abort();
      if (c == '!' && at + 1 < line.size() && line[at + 1] == '[') std::abort();
      ++at;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string capped = upd::ui::capped_notes(text);
  if (capped.size() > upd::ui::kMaxNotesBytes + 4) std::abort();
  const std::string prepared = upd::ui::prepare_markdown(capped);
  if (upd::format::is_valid_utf8(text) && (!upd::format::is_valid_utf8(capped) || !upd::format::is_valid_utf8(prepared)))
    std::abort();
  for (std::size_t start = 0; start < prepared.size();) {
    const std::size_t end = std::min(prepared.find('\n', start), prepared.size());
    check_line(std::string_view(prepared).substr(start, end - start));
    start = end + 1;
  }
  (void)upd::ui::is_openable_link(text);
  return 0;
}
