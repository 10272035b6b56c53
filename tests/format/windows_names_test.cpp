/*
 * Tests check_windows_names, which takes relative paths and returns the first Windows naming
 * problem as an error quoting the whole path. It refuses reserved device names, components ending
 * in a dot or a space, disallowed characters, and paths that differ only in letter case.
 */
#include "format/windows_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace upd::format {
namespace {

// Reserved names are matched on the part before the first dot, ignoring case and a trailing space.
// So COM10, LPTX and longer words pass, while Com1.log and nul .tar.gz fail, and the message also
// quotes the offending component.
TEST(WindowsNames, RefusesWhatWindowsCannotHold) {
  struct Case {
    std::vector<std::string> paths;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, ""},
      {{"quolatalk.exe", "resources/app.asar", "locales/ru.pak", "a.b.c", "...x", "COM10", "LPTX", "console.txt",
        "nul-device", "auxiliary/file"},
       ""},
      {{"CON"}, "'CON': 'CON' is a reserved device name on Windows"},
      {{"sub/AUX.txt"}, "'sub/AUX.txt': 'AUX.txt' is a reserved device name on Windows"},
      {{"nul .tar.gz"}, "'nul .tar.gz': 'nul .tar.gz' is a reserved device name on Windows"},
      {{"prn/x"}, "'prn/x': 'prn' is a reserved device name on Windows"},
      {{"Com1.log"}, "'Com1.log': 'Com1.log' is a reserved device name on Windows"},
      {{"lpt9"}, "'lpt9': 'lpt9' is a reserved device name on Windows"},
      {{"COM\xC2\xB9"}, "'COM\xC2\xB9': 'COM\xC2\xB9' is a reserved device name on Windows"},
      {{"readme."}, "'readme.': 'readme.' ends with a dot or a space, which Windows drops"},
      {{"dir /a"}, "'dir /a': 'dir ' ends with a dot or a space, which Windows drops"},
      {{"a?b"}, "'a?b': character '?' is not allowed in Windows names"},
      {{"a\tb"}, "'a\tb': character U+0009 is not allowed in Windows names"},
      {{"x", "Data.txt", "data.txt"}, "'Data.txt' and 'data.txt' are one name on Windows (letter case)"},
      {{"Lib/a", "lib"}, "'Lib/a' and 'lib' are one name on Windows (letter case)"},
      {{"lib", "LIB/a"}, "'lib' and 'LIB/a' are one name on Windows (letter case)"},
      {{"Lib/a", "lib/b"}, "'Lib/a' and 'lib/b' are one name on Windows (letter case)"},
      {{"Lib/a", "Lib/b", "Lib/sub/c"}, ""},  // one folder spelled one way
      {{"sub/x", "Sub/y/z"}, "'sub/x' and 'Sub/y/z' are one name on Windows (letter case)"},
      {{"\xCE\xA9.txt", "\xCF\x89.txt"}, "'\xCE\xA9.txt' and '\xCF\x89.txt' are one name on Windows (letter case)"},
      {{"\xD0\xAF/a", "\xD1\x8F"}, "'\xD0\xAF/a' and '\xD1\x8F' are one name on Windows (letter case)"},
      {{"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"}, "'\xC3\x89t\xC3\xA9' and '\xC3\xA9T\xC3\x89' are one name on Windows (letter case)"},
      {{"\xC3\x9F", "ss", "\xE2\x84\xAA", "k"}, ""},  // no one-to-many folds: Windows keeps them apart
      {{"CONIN$"}, "'CONIN$': 'CONIN$' is a reserved device name on Windows"},
      {{"x/conout$.log"}, "'x/conout$.log': 'conout$.log' is a reserved device name on Windows"},
  };
  // Case conflicts compare folder prefixes as well as whole paths and are reported in the paths'
  // order. Only letter-to-letter folds count, so a folder spelled the same way in every path is
  // accepted.
  for (const Case& c : cases) {
    // The last path labels the case in failure output, and an empty list gets a placeholder.
    SCOPED_TRACE(c.paths.empty() ? std::string("(none)") : c.paths.back());
    const auto result = check_windows_names(c.paths);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // on success.
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace upd::format
