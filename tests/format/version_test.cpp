/*
 * Tests that parse_version accepts exactly three dot-separated decimal numbers, trimming
 * whitespace around them, and rejects prefixes, signs, missing or extra parts, and inner spaces.
 */
#include "format/version.h"

#include <optional>

#include <gtest/gtest.h>

namespace upd::format {
namespace {

// The last case is 2^64, one past the largest 64-bit unsigned value, so a part that overflows is
// refused.
TEST(VersionTest, ParsesThreeNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<Version> expected;
  } cases[] = {
      {"1.4.0", Version{1, 4, 0}},
      {" 0.10.0\n", Version{0, 10, 0}},
      {"0.3", std::nullopt},
      {"v0.3.0", std::nullopt},
      {"0.3.0.1", std::nullopt},
      {"0..1", std::nullopt},
      {"0.3.x", std::nullopt},
      {"0.-3.0", std::nullopt},
      {"0.+3.0", std::nullopt},
      {"1.2.3 4", std::nullopt},
      {"", std::nullopt},
      {"0.0.18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.expected);
  }
}

}  // namespace
}  // namespace upd::format
