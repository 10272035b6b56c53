#include <gtest/gtest.h>

#include <string>

#include "format/patch_codec.h"
#include "tests/support/release_fixture.h"

namespace upd::format {
namespace {

std::string apply_to_string(std::string_view reference, std::string_view patch, std::size_t size,
                            std::string* error = nullptr) {
  std::string out(size, '\0');
  auto done = apply_patch(reference, patch, out);
  if (!done) {
    if (error) *error = done.error().message;
    return "<failed>";
  }
  return out;
}

TEST(PatchCodec, WindowCoversTheLargerFile) {
  EXPECT_EQ(patch_window_log(0, 0), 10);
  EXPECT_EQ(patch_window_log(1024, 5), 10);
  EXPECT_EQ(patch_window_log(1025, 5), 11);
  EXPECT_EQ(patch_window_log(5, std::uint64_t{1} << 31), 31);
  EXPECT_EQ(patch_window_log((std::uint64_t{1} << 31) + 1, 0), std::nullopt);
}

TEST(PatchCodec, RoundTripAndSmallForSmallEdits) {
  const std::string old_version = test::seeded_bytes(3'000'000, 1);
  std::string new_version = old_version;
  for (std::size_t at = 1000; at < new_version.size(); at += 100'000) new_version[at] ^= 0x5a;  // edits everywhere
  new_version += test::seeded_bytes(1000, 2);
  const auto patch = make_patch(old_version, new_version, 3);
  ASSERT_TRUE(patch.has_value()) << patch.error().message;
  EXPECT_LT(patch->size(), 10'000u);
  EXPECT_EQ(apply_to_string(old_version, *patch, new_version.size()), new_version);
  // Same input, same bytes: the publisher's output is reproducible.
  EXPECT_EQ(*make_patch(old_version, new_version, 3), *patch);
  // Empty files on either side.
  EXPECT_EQ(apply_to_string("", *make_patch("", "abc", 3), 3), "abc");
  EXPECT_EQ(apply_to_string("abc", *make_patch("abc", "", 3), 0), "");
}

// A patch compressed by zstd's workers, in several slices, is one frame that the
// updater decodes with the same limits as any other.
TEST(PatchCodec, WorkersMakeAFrameTheUpdaterDecodes) {
  const std::string old_version = test::seeded_bytes(12'000'000, 4);
  std::string new_version = old_version;
  for (std::size_t at = 500; at < new_version.size(); at += 1'000'000) new_version[at] ^= 0x33;
  for (const int workers : {1, 2}) {
    const auto patch = make_patch(old_version, new_version, 3, workers);
    ASSERT_TRUE(patch.has_value()) << patch.error().message;
    EXPECT_LT(patch->size(), 100'000u) << workers;
    std::string error;
    EXPECT_EQ(apply_to_string(old_version, *patch, new_version.size(), &error), new_version) << workers << error;
  }
}

TEST(PatchCodec, RefusesFramesOutsideTheRules) {
  const std::string old_version = test::seeded_bytes(200'000, 3);
  const std::string new_version = old_version.substr(100) + "tail";
  const std::string patch = *make_patch(old_version, new_version, 3);
  std::string corrupt = patch;
  corrupt[corrupt.size() / 2] ^= 0x40;
  std::string other_reference = old_version;
  other_reference[50'000] ^= 1;
  struct Case {
    const char* what;
    std::string reference;
    std::string patch;
    std::size_t size;
    std::string error_start;  // empty: decodes, but to other bytes
  } cases[] = {
      {"other size", old_version, patch, new_version.size() + 1, "patch frame: content size"},
      {"trailing bytes", old_version, patch + "x", new_version.size(), "patch frame: bytes after the frame"},
      {"cut short", old_version, patch.substr(0, patch.size() - 3), new_version.size(), "zstd: "},
      {"not zstd", old_version, "hello world, not a frame", new_version.size(), "patch frame: "},
      {"corrupt", old_version, corrupt, new_version.size(), ""},
      {"other reference", other_reference, patch, new_version.size(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::string out = apply_to_string(c.reference, c.patch, c.size, &error);
    EXPECT_NE(out, new_version);
    if (!c.error_start.empty()) {
      EXPECT_EQ(error.substr(0, c.error_start.size()), c.error_start) << error;
    }
  }
}

}  // namespace
}  // namespace upd::format
