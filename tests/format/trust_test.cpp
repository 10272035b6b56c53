/*
 * Tests the trust layer. parse_key_list pulls 64-character hexadecimal keys out of a text with
 * comments. resolve_trust_from picks production, meaning the built-in nodes with the built-in
 * keys, or a dev server, meaning the given base URL with the given keys. It refuses a half-given
 * dev configuration and production without keys. The last two tests check the node list and the
 * key list built into this binary.
 */
#include "format/trust.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace upd::format {
namespace {

const std::string kA(64, 'a');
const std::string kB = "0123456789ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789";

TEST(KeyList, KeepsOnlyWholeHexKeys) {
  const std::string text = "# header comment\n"
                           "\n" +
                           kA + "   # release key 2024\n" +
                           "  " + kB + "\r\n" +
                           kA.substr(1) + "\n" +          // 63 characters
                           kA + "0\n" +                   // 65 characters
                           kA.substr(1) + "g\n" +         // not hexadecimal
                           "# " + kA + "\n" +             // commented out
                           kA.substr(0, 32) + " " + kA.substr(32) + "\n" +
                           kB;                            // last line without line feed
  // Kept are kA despite its trailing comment, kB despite leading spaces and a CR before the LF,
  // and the final kB without a line feed, with mixed-case hex kept as written. Dropped are the 63-
  // and 65-character lines, the line with g, the commented line and the key split by a space.
  EXPECT_EQ(parse_key_list(text), (std::vector<std::string>{kA, kB, kB}));
  EXPECT_TRUE(parse_key_list("").empty());
  EXPECT_TRUE(parse_key_list("# only comments\n\n   \n#\n").empty());
}

TEST(Trust, ChoosesBetweenBuiltInAnchorAndDevServer) {
  const std::vector<std::string> nodes = {"https://one.example/v2/updates", "https://two.example/v2/updates"};
  const std::string builtin = "# keys\n" + kA + " # current\n";
  const std::string no_keys = "# keys\n\n# none yet\n";
  const std::string dev = "http://127.0.0.1:8080/";
  const std::string bad_key = "not a key";
  struct Case {
    const char* name;
    std::string builtin_keys;
    std::optional<std::string> base_url;
    std::vector<std::string> pubkeys;
    // Holds either the TrustConfig to expect or the error that fail builds.
    Result<TrustConfig> expected;
  } cases[] = {
      {"production", builtin, std::nullopt, {}, TrustConfig{nodes, {kA}}},
      {"dev server with two keys, unfiltered", builtin, dev, {kB, bad_key}, TrustConfig{{dev}, {kB, bad_key}}},
      {"dev server without built-in keys", no_keys, dev, {kB}, TrustConfig{{dev}, {kB}}},
      {"base url alone", builtin, dev, {},
       fail("--base-url given without --pubkey: pass both for a dev server, or neither for production")},
      {"pubkey alone", builtin, std::nullopt, {kB},
       fail("--pubkey given without --base-url: pass both for a dev server, or neither for production")},
      {"no built-in key", no_keys, std::nullopt, {},
       fail("no trusted update keys configured (see DEPLOY.md); refusing to fetch updates without a trust anchor")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_trust_from(c.builtin_keys, nodes, c.base_url, c.pubkeys);
    // Success is matched first, so the branch below reads either a value or an error, and both
    // sides have one.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error().message, c.expected.error().message);
    }
  }
}

TEST(Trust, BuiltInAnchorHasTwoProductionNodes) {
  const auto nodes = builtin_nodes();
  ASSERT_EQ(nodes.size(), 2u);
  for (const auto& node : nodes) {
    EXPECT_EQ(node.rfind("https://", 0), 0u) << node;
    EXPECT_TRUE(node.ends_with("/v2/updates")) << node;
  }
  EXPECT_NE(nodes[0], nodes[1]);
}

TEST(Trust, RepositoryKeyListRefusesProduction) {
  // The repository ships the list with comments only; a deployment build embeds its key.
  if (!parse_key_list(builtin_key_list()).empty()) GTEST_SKIP() << "built with a deployment key list";
  // With no key built in, the list text must point to the deployment notes, and production must be
  // refused with the same message as above.
  EXPECT_NE(builtin_key_list().find("DEPLOY.md"), std::string_view::npos);
  EXPECT_EQ(resolve_trust(std::nullopt, {}).error().message,
            "no trusted update keys configured (see DEPLOY.md); refusing to fetch updates without a trust anchor");
}

}  // namespace
}  // namespace upd::format
