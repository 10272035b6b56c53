// A fresh temporary folder per test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace upd::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating parent folders.
void write_text(const std::filesystem::path& path, std::string_view bytes);
// Every regular file below `root` (relative path -> content), without the
// installation's work directory ".quola-update"; none when `root` does not exist.
std::map<std::string, std::string> files_below(const std::filesystem::path& root);

// Removes `path` with everything below it, also while a background removal that an
// update started is still at work inside (std::filesystem::remove_all fails on
// entries that vanish under it); any other error fails the test.
void remove_tree(const std::filesystem::path& path);

// The whole file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

}  // namespace upd::test
