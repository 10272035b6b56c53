// Publishing test releases through the release tool's own library, so that the
// updater's tests run against exactly what the publisher produces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "publisher/release.h"

namespace upd::test {

// Relative path -> file content.
using TreeSpec = std::map<std::string, std::string>;

// Writes the files of `spec` below `dir` (which is created).
void make_tree(const std::filesystem::path& dir, const TreeSpec& spec);

// `size` bytes from a seeded generator: the same seed always gives the same bytes.
std::string seeded_bytes(std::size_t size, std::uint64_t seed);

class ReleaseFixture {
 public:
  // `root` is the node folder; a fresh signing key is made for the fixture.
  explicit ReleaseFixture(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  const std::string& public_key() const { return public_key_; }
  const std::string& private_key_pem() const { return private_key_pem_; }

  // Publishes `files` as build `build` of `channel` (fast zstd level, no patches) and returns the
  // summary; fails the calling test on an error. `adjust` may change any option.
  // The check of a quolatalk-updater.exe in the tree is off unless `adjust` sets it.
  publisher::ReleaseSummary publish(const std::string& channel, std::uint64_t build, const std::string& version,
                                    const TreeSpec& files,
                                    const std::function<void(publisher::ReleaseOptions&)>& adjust = {});

 private:
  std::filesystem::path root_;
  std::string public_key_;
  std::string private_key_pem_;
  int trees_ = 0;
};

}  // namespace upd::test
