#include "format/args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace upd::format {
namespace {

using Args = std::vector<std::string>;

// A small table of the kind the updater passes.
constexpr OptionSyntax kKnown[] = {
    {"check", false}, {"json", false}, {"dry-run", false}, {"channel", true},
    {"target", true}, {"pubkey", true}, {"pid", true},
};

Result<ParsedArgs> parse(const Args& args) { return parse_args(args, kKnown); }

TEST(ParseArgs, FlagsValuesAndUnknownOptions) {
  auto parsed = parse({"--check", "--channel", "stable", "--channel", "nightly", "--check", "--target", "--json",
                       "--unknown", "x", "--pubkey", "a", "--pubkey", "b", "--newer=", "--bare", "--json", "--Check"});
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_TRUE(parsed->has_flag("check"));
  EXPECT_TRUE(parsed->has_flag("json"));
  EXPECT_EQ(parsed->get("channel"), "nightly");  // the last value wins
  EXPECT_EQ(parsed->get("target"), "--json");    // a known valued option takes the next argument, whatever it is
  EXPECT_EQ(parsed->get_all("pubkey"), (Args{"a", "b"}));
  EXPECT_EQ(parsed->get("missing"), std::nullopt);
  EXPECT_TRUE(parsed->get_all("missing").empty());
  // Unknown options are kept (names are case-sensitive): one takes the next argument
  // unless that is an option, or its "=" value.
  EXPECT_EQ(parsed->unknown, (Args{"unknown", "newer", "bare", "Check"}));
  EXPECT_EQ(parsed->get("unknown"), "x");
  EXPECT_EQ(parsed->get("newer"), "");
  EXPECT_EQ(parsed->get("bare"), std::nullopt);
  EXPECT_FALSE(parsed->has_flag("bare"));
}

TEST(ParseArgs, ATypoLeavesTheNextOptionItsValue) {
  auto parsed = parse({"--chek", "--channel", "stable"});
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->unknown, (Args{"chek"}));
  EXPECT_EQ(parsed->get("channel"), "stable");
  EXPECT_FALSE(parsed->has_flag("check"));
}

TEST(ParseArgs, Errors) {
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"stable"}, "unexpected positional argument 'stable'"},
      {{"--check", "-v"}, "unexpected positional argument '-v'"},
      {{"--channel"}, "--channel requires a value"},
      {{"--check", "--pid"}, "--pid requires a value"},
      // The "=" form of a known option names the right form.
      {{"--check", "--dry-run=true"}, "--dry-run takes no value: write --dry-run, not --dry-run=true"},
      {{"--json="}, "--json takes no value: write --json, not --json="},
      {{"--channel=stable"}, "write --channel stable, not --channel=stable"},
      {{"--pid=+42", "--check"}, "write --pid +42, not --pid=+42"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ParseArgs, RequireNamesTheOption) {
  auto parsed = parse({"--check"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->require("channel").error().message, "--channel is required");
}

TEST(ParseArgs, NumberOptions) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> u32;  // nothing: invalid
    std::optional<std::uint64_t> u64;
  } cases[] = {
      {"42", 42, 42},
      {"+42", 42, 42},
      {"0", 0, 0},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", std::nullopt, 4294967296u},
      {"18446744073709551615", std::nullopt, 18446744073709551615u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto parsed = parse({"--pid", c.value});
    ASSERT_TRUE(parsed);
    auto u32 = parsed->parse_u32_option("pid");
    auto u64 = parsed->parse_u64_option("pid");
    const std::string invalid = fmt::format("--pid: invalid number '{}'", c.value);
    if (c.u32) {
      ASSERT_TRUE(u32);
      EXPECT_EQ(**u32, *c.u32);
    } else {
      ASSERT_FALSE(u32);
      EXPECT_EQ(u32.error().message, invalid);
    }
    if (c.u64) {
      ASSERT_TRUE(u64);
      EXPECT_EQ(**u64, *c.u64);
    } else {
      ASSERT_FALSE(u64);
      EXPECT_EQ(u64.error().message, invalid);
    }
  }
  auto absent = parse({});
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent->parse_u32_option("pid"), std::nullopt);
}

TEST(WantsVersion, AnyArgumentThatIsExactlyVersion) {
  EXPECT_TRUE(wants_version({"--channel", "--version"}));
  EXPECT_TRUE(wants_version({"stray", "--version"}));
  EXPECT_FALSE(wants_version({"--version=1"}));
  EXPECT_FALSE(wants_version({"-version"}));
}

}  // namespace
}  // namespace upd::format
