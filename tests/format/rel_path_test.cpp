#include <gtest/gtest.h>

#include "format/rel_path.h"

namespace upd::format {
namespace {

TEST(ValidateRelPath, RulesInOrder) {
  struct Case {
    const char* path;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {"a/b.txt", nullptr},
      {"a b/c d.txt", nullptr},
      {"x/.hidden", nullptr},
      {"...", nullptr},
      {"CON/nul.txt. ", nullptr},
      {"Ünïcode/файл", nullptr},
      {"", "empty"},
      {"/a", "leading '/'"},
      {"/a:b", "leading '/'"},
      {"/", "leading '/'"},
      {"a\\b", "'\\' separator"},
      {"\\a", "'\\' separator"},
      {"a\\b:c", "'\\' separator"},
      {"C:x", "':' (ADS/drive)"},
      {"a:stream", "':' (ADS/drive)"},
      {"a/../b:c", "':' (ADS/drive)"},
      {"a//b", "empty segment"},
      {"a/", "empty segment"},
      {"./a", "'.'/'..' segment"},
      {"a/../b", "'.'/'..' segment"},
      {"..", "'.'/'..' segment"},
      {"a/.", "'.'/'..' segment"},
      {"../a//b", "'.'/'..' segment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = validate_rel_path(c.path);
    if (c.reason == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.reason);
    }
  }
}

}  // namespace
}  // namespace upd::format
