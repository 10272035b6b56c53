#include "format/updater_marker.h"

#include <gtest/gtest.h>

#include <string>

namespace upd::format {
namespace {

using namespace std::string_literals;

TEST(UpdaterMarker, FindsTheVersionInAProgramsBytes) {
  const std::string marker = UPD_UPDATER_VERSION_MARKER;
  struct Case {
    std::string bytes;
    std::string result;  // the version, or the error
  } cases[] = {
      {"MZ\x90\0"s + marker + "0.2.0\0tail"s, "0.2.0"},
      {marker + "1.22.333\0"s + "\0\0"s + marker + "1.22.333\0"s, "1.22.333"},
      // The marker text alone (as the tool that searches holds it) does not count.
      {marker + "\0"s + marker + "x\0"s + marker + "0.3.0\0"s, "0.3.0"},
      {marker + "0.2.0"s, "no version marker found"},  // not terminated
      {"plain bytes", "no version marker found"},
      {marker + "0.2.0\0"s + marker + "0.3.0\0"s, "version markers disagree (0.2.0 and 0.3.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const auto version = find_updater_version(c.bytes);
    EXPECT_EQ(version ? *version : version.error().message, c.result);
  }
}

}  // namespace
}  // namespace upd::format
