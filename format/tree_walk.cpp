#include "format/tree_walk.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "format/utf8.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace upd::format {

namespace fs = std::filesystem;

namespace {

// A name as UTF-8 text, or nothing when it is not valid Unicode. Where the native
// form is bytes (POSIX) the bytes must be UTF-8; where it is UTF-16 (Windows) the
// conversion refuses an unpaired surrogate by throwing.
std::optional<std::string> utf8_of(const fs::path& path) {
  std::u8string text;
  try {
    text = path.generic_u8string();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string bytes(text.begin(), text.end());
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::string error_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// `rel_dir` is the relative form of `dir` ("" for the base itself), or nothing when
// that form is not UTF-8; a file below such a directory is then refused.
Result<void> walk_dir(const fs::path& dir, const std::optional<std::string>& rel_dir,
                      const std::vector<std::string>* skip_names, std::vector<TreeEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("read dir {}: {}", platform::path_text(dir), error_text(ec)), ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& full = it->path();
    const std::optional<std::string> name = utf8_of(full.filename());
    if (skip_names != nullptr && name &&
        std::find(skip_names->begin(), skip_names->end(), *name) != skip_names->end())
      continue;

    const fs::file_status status(platform::listed_entry_type(*it, ec));  // never follows a link
    if (ec)
      return fail(fmt::format("read dir entry in {}: {}", platform::path_text(dir), error_text(ec)), ec.value());

    std::optional<std::string> rel;
    if (name && rel_dir) rel = rel_dir->empty() ? *name : *rel_dir + "/" + *name;

    if (fs::is_directory(status)) {
      UPD_TRY(walk_dir(full, rel, nullptr, out));
    } else if (fs::is_regular_file(status)) {
      if (!rel) return fail(fmt::format("non-utf8 path {}", platform::path_text(full)));
      out.push_back(TreeEntry{std::move(*rel), full});
    } else {
      return fail(fmt::format("unsupported entry type: {}", platform::path_text(full)));
    }
  }
  if (ec) return fail(fmt::format("read dir entry in {}: {}", platform::path_text(dir), error_text(ec)), ec.value());
  return {};
}

}  // namespace

Result<void> walk_tree(const fs::path& dir, const fs::path& base, const std::vector<std::string>& skip_names,
                       std::vector<TreeEntry>& out) {
  const fs::path relative = dir.lexically_relative(base);
  std::optional<std::string> rel_dir = std::string();
  if (!relative.empty() && relative != ".") rel_dir = utf8_of(relative);
  return walk_dir(dir, rel_dir, &skip_names, out);
}

}  // namespace upd::format
