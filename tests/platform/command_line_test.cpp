/*
 * Checks that quote_windows_command_line and split_windows_command_line undo each other. Fixed
 * cases pin the exact quoted text and split it back. Lines that other programs write are split by
 * hand-picked examples. A seeded random test round-trips argument vectors built from the
 * characters the rules treat specially.
 */
#include "platform/command_line.h"

#include <random>

#include <gtest/gtest.h>

namespace upd::platform {
namespace {

struct QuotingCase {
  std::vector<std::string> args;
  std::string line;
};

TEST(CommandLine, QuotesByTheStandardRules) {
  // Each pair is checked both ways. Backslashes stay literal unless a quote follows them. Then a
  // run of n becomes 2n, plus one more if the quote is part of the text: a\"b becomes a\\\"b.
  // Whitespace, a tab, newline or vertical tab, or an empty argument forces quotes.
  const QuotingCase cases[] = {
      {{"C:\\Program Files\\q\\quolatalk-updater.exe", "--check"},
       R"("C:\Program Files\q\quolatalk-updater.exe" --check)"},
      {{"a", ""}, R"(a "")"},
      {{"plain\\back\\slashes\\"}, R"(plain\back\slashes\)"},             // no quotes needed: kept as they are
      {{"with space\\"}, R"("with space\\")"},                            // doubled before the closing quote
      {{"say \"hi\""}, R"("say \"hi\"")"},
      {{"a\\\"b"}, R"("a\\\"b")"},                                        // backslash before a quote: doubled, plus one
      {{"tab\there", "new\nline", "vt\vx"}, "\"tab\there\" \"new\nline\" \"vt\vx\""},
      {{"--target", "D:\\квола чат"}, "--target \"D:\\квола чат\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_command_line(c.args), c.line);
    EXPECT_EQ(split_windows_command_line(c.line), c.args) << c.line;
  }
}

TEST(CommandLine, SplitsWhatOtherProgramsWrite) {
  // Runs of spaces and tabs separate arguments. Quotes may open and close in the middle of one.
  // Four backslashes before a quote yield two literal ones and the quote opens. Backslashes before
  // anything else stay as written. A doubled quote inside quotes gives one literal quote. An empty
  // line yields no arguments.
  EXPECT_EQ(split_windows_command_line(R"(  a   b	c )"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_windows_command_line(R"(a"b c"d)"), (std::vector<std::string>{"ab cd"}));
  EXPECT_EQ(split_windows_command_line(R"(\\\\"a b" c\\d)"), (std::vector<std::string>{R"(\\a b)", R"(c\\d)"}));
  EXPECT_EQ(split_windows_command_line(R"("a""b")"), (std::vector<std::string>{R"(a"b)"}));
  EXPECT_EQ(split_windows_command_line(""), std::vector<std::string>{});
}

// Any argument vector survives quoting and splitting unchanged.
TEST(CommandLine, RoundTripsArbitraryArguments) {
  // The alphabet holds quotes, backslashes, the whitespace characters and a two-byte UTF-8 letter,
  // so multi-byte text goes through the round trip too.
  const std::string alphabet = std::string("ab \t\"\\\\\\\"\"x\n\v") + "\xd0\xba";
  // A fixed seed makes any failure reproducible. Each round builds 1 to 4 arguments of 0 to 7
  // characters, so empty arguments are covered.
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(1 + random() % 4);
    for (auto& arg : args) {
      const std::size_t length = random() % 8;
      for (std::size_t i = 0; i < length; ++i) arg += alphabet[random() % alphabet.size()];
    }
    // ASSERT stops at the first mismatch and prints the quoted line that failed to split back.
    ASSERT_EQ(split_windows_command_line(quote_windows_command_line(args)), args)
        << quote_windows_command_line(args);
  }
}

}  // namespace
}  // namespace upd::platform
