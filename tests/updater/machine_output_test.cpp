/*
 * Pins down, byte for byte, the single-line JSON that check_report_line and event_line emit: key
 * order, null for absent optionals, escaped quotes and backslashes, and the trailing newline.
 * check_report_line returns a result that can fail, so each case first asserts success; event_line
 * is compared directly as a string.
 */
#include "updater/machine_output.h"

#include <gtest/gtest.h>

namespace upd::engine {
namespace {

TEST(CheckReport, ExactBytesAndKeyOrder) {
  struct Case {
    CheckReport report;
    const char* line;
  } cases[] = {
      {{118, true, std::nullopt, std::nullopt, false, 0},
       R"({"installed":118,"latest":true,"build":null,"version":null,"critical":false,"download_estimate":0})"},
      {{118, false, 120, "1.4.0", false, 12345678},
       R"({"installed":118,"latest":false,"build":120,"version":"1.4.0","critical":false,"download_estimate":12345678})"},
      {{std::nullopt, false, 7, "a\"b\\c", true, 1},
       R"({"installed":null,"latest":false,"build":7,"version":"a\"b\\c","critical":true,"download_estimate":1})"},
  };
  // The expected text is a raw string, so the newline every line ends with is appended before
  // comparing.
  for (const auto& c : cases) {
    auto line = check_report_line(c.report);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, std::string(c.line) + "\n");
  }
}

TEST(CheckReport, AVersionThatIsNotUtf8FailsWithContext) {
  // The byte 0xff never occurs in valid UTF-8, so the serializer must refuse this version rather
  // than write it out.
  auto line = check_report_line({1, false, 2, "\xff", false, 0});
  ASSERT_FALSE(line);
  // rfind from position 0 only looks for a prefix: it returns 0 exactly when the message starts
  // with the context.
  EXPECT_EQ(line.error().message.rfind("serialize check json: ", 0), 0u);
}

TEST(MachineEvent, ExactLines) {
  using K = MachineEventKind;
  struct Case {
    MachineEvent event;
    const char* line;
  } cases[] = {
      {{.kind = K::Checking}, R"({"event":"checking"})"},
      {{.kind = K::NoUpdate, .installed = 118}, R"({"event":"no-update","installed":118})"},
      {{.kind = K::NoUpdate, .installed = std::nullopt}, R"({"event":"no-update","installed":null})"},
      {{.kind = K::UpdateAvailable, .build = 120, .version = "1.4.0", .download = 12345678, .critical = false},
       R"({"event":"update-available","build":120,"version":"1.4.0","download":12345678,"critical":false})"},
      {{.kind = K::WindowShown}, R"({"event":"window-shown"})"},
      {{.kind = K::Accepted}, R"({"event":"accepted"})"},
      {{.kind = K::Skipped}, R"({"event":"skipped"})"},
      {{.kind = K::Error, .message = "GET x: \"http 500\""}, R"({"event":"error","message":"GET x: \"http 500\""})"},
  };
  // Each kind writes only its own fields; installed prints as null when empty, and the error
  // message has its quotes escaped.
  for (const auto& c : cases) EXPECT_EQ(event_line(c.event), std::string(c.line) + "\n");
}

}  // namespace
}  // namespace upd::engine
