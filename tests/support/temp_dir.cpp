/*
 * Helpers for tests that work on files: TempDir makes a uniquely named folder under UPD_TEST_TMP
 * (or the system temporary folder when that is unset or empty) and deletes it with its contents
 * when destroyed. The free functions write, read, list and remove files so that tests can set up
 * and compare folder contents.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace upd::test {

TempDir::TempDir() {
  const char* base = std::getenv("UPD_TEST_TMP");
  std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  std::string pattern = (root / "upd-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX of the pattern in place with a unique name and creates
  // the folder; no test can go on without it, so failure aborts.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only at times; give permissions back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped because permissions() follows them and would change a target that may
    // lie outside the folder.
    if (!it->is_symlink()) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                        std::filesystem::perm_options::add, ec);
  }
  (void)platform::remove_tree(path_);
}

void remove_tree(const std::filesystem::path& path) {
  if (auto removed = platform::remove_tree(path); !removed)
    ADD_FAILURE() << "remove " << path << ": " << removed.error().message;
}

void write_text(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> files_below(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  namespace fs = std::filesystem;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // The work folder is neither listed nor entered: disable_recursion_pending stops the iterator
    // from descending into it.
    if (it->path().filename() == ".quola-update") {
      it.disable_recursion_pending();
      continue;
    }
    // Keys are relative to root, so root/a/b.txt becomes "a/b.txt" on POSIX.
    if (it->is_regular_file()) files[it->path().lexically_relative(root).string()] = read_text(it->path());
  }
  return files;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace upd::test
