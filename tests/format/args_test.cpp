#include "format/args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace upd::format {
namespace {

using Args = std::vector<std::string>;

TEST(ParseArgs, FlagsValuesAndTheirForms) {
  auto parsed = parse_args({"--check", "--channel", "stable", "--channel=nightly", "--json=yes", "--check",
                            "--target", "--json", "--unknown", "x", "--pubkey", "a", "--pubkey=b", "--empty="});
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_TRUE(parsed->has_flag("check"));
  EXPECT_FALSE(parsed->has_flag("json"));  // "--json=yes" is a valued option, not the flag
  EXPECT_EQ(parsed->get("json"), "yes");
  EXPECT_EQ(parsed->get("channel"), "nightly");  // the last value wins
  EXPECT_EQ(parsed->get("target"), "--json");    // a valued option takes the next argument, whatever it is
  EXPECT_EQ(parsed->get("unknown"), "x");
  EXPECT_EQ(parsed->get_all("pubkey"), (Args{"a", "b"}));
  EXPECT_EQ(parsed->get("empty"), "");
  EXPECT_EQ(parsed->get("missing"), std::nullopt);
  EXPECT_TRUE(parsed->get_all("missing").empty());
}

TEST(ParseArgs, RecognisesExactlyTheElevenFlags) {
  for (const char* flag : {"check", "apply", "verify", "force", "dry-run", "json", "uninstall", "elevated",
                           "self-updated", "splash-check", "delegated"}) {
    auto parsed = parse_args({std::string("--") + flag});
    ASSERT_TRUE(parsed) << flag;
    EXPECT_TRUE(parsed->has_flag(flag));
  }
  auto parsed = parse_args({"--Check"});  // names are case-sensitive: a valued option without a value
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "--Check requires a value");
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
  };
  for (const auto& c : cases) {
    auto parsed = parse_args(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ParseArgs, RequireNamesTheOption) {
  auto parsed = parse_args({"--check"});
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
    auto parsed = parse_args({std::string("--pid=") + c.value});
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
  auto absent = parse_args({});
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
