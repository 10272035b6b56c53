#include "tests/support/release_fixture.h"

#include <random>

#include <gtest/gtest.h>

#include "format/sign.h"
#include "tests/support/temp_dir.h"

namespace upd::test {

void make_tree(const std::filesystem::path& dir, const TreeSpec& spec) {
  std::filesystem::create_directories(dir);
  for (const auto& [rel, content] : spec) write_text(dir / rel, content);
}

std::string seeded_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t value = generator();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(value >> (8 * k));
  }
  return bytes;
}

ReleaseFixture::ReleaseFixture(std::filesystem::path root) : root_(std::move(root)) {
  auto pair = format::generate_signing_key();
  if (!pair) ADD_FAILURE() << pair.error().message;
  public_key_ = pair->public_key_hex;
  private_key_pem_ = pair->private_key_pem;
}

publisher::ReleaseSummary ReleaseFixture::publish(const std::string& channel, std::uint64_t build,
                                                  const std::string& version, const TreeSpec& files,
                                                  const std::function<void(publisher::ReleaseOptions&)>& adjust) {
  const auto tree = root_.parent_path() / (root_.filename().string() + "-tree-" + std::to_string(++trees_));
  std::filesystem::remove_all(tree);
  make_tree(tree, files);
  publisher::ReleaseOptions options;
  options.signing_key = private_key_pem_;
  options.root = root_;
  options.channel = channel;
  options.build = build;
  options.version = version;
  options.tree = tree;
  options.created = "2026-12-01T10:00:00Z";
  options.level = 3;
  // Most tests publish stand-in updater files without a version marker.
  options.check_updater_in_tree = false;
  // Chunks only unless a test asks for patches: most tests count chunk transfers.
  options.patch_builds = 0;
  if (adjust) adjust(options);
  auto summary = publisher::publish_release(options);
  std::filesystem::remove_all(tree);
  if (!summary) {
    ADD_FAILURE() << "publish failed: " << summary.error().message;
    return {};
  }
  return *summary;
}

}  // namespace upd::test
