// The common rules every release record is read by, exercised through the feed,
// manifest and release-notes readers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "format/feed.h"
#include "format/manifest.h"
#include "format/release_notes.h"

namespace upd::format {
namespace {

const std::string kLatest =
    R"({"build":5,"version":"1.0.5","prefix":"p","date":"d","manifest":"m.json","critical":false,)"
    R"("install_size":10,"fresh_download_estimate":4})";

std::string feed_doc(std::string_view latest = kLatest, std::string_view tail = R"(,"history":[])") {
  return std::string(R"({"schema":1,"channel":"stable","platform":"win32-x64","latest":)") + std::string(latest) +
         R"(,"updater":{"version":"1.2.0"})" + std::string(tail) + "}";
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

std::string latest_build(std::string_view literal) {
  return feed_doc(replaced(kLatest, R"("build":5)", std::string(R"("build":)") + std::string(literal)));
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// The problem part of a reader detail, without " at line L, column C".
std::string problem_of(const std::string& message) { return message.substr(0, message.rfind(" at line ")); }

struct RuleCase {
  const char* rule;
  std::string document;
  std::string problem;  // empty: accepted
};

TEST(RecordRules, FeedDocuments) {
  const RuleCase cases[] = {
      {"complete feed", feed_doc(), ""},
      {"latest absent", R"({"schema":1,"channel":"stable","platform":"win32-x64","updater":{"version":"1"},"history":[]})", ""},
      {"latest null", feed_doc("null"), ""},
      {"notes null where optional", feed_doc(replaced(kLatest, R"("critical")", R"("notes":null,"critical")")), ""},
      {"history missing", feed_doc(kLatest, ""), "missing key 'history'"},
      {"critical null", feed_doc(replaced(kLatest, "false", "null")), "key 'critical': expected a boolean, found null"},
      {"text where a number belongs", latest_build(R"("5")"), "key 'build': expected an unsigned 64-bit integer, found string"},
      {"keys are case-sensitive", replaced(feed_doc(), R"("schema")", R"("Schema")"), "missing key 'schema'"},
      {"defined key repeated", replaced(feed_doc(), R"("schema":1,)", R"("schema":1,"schema":1,)"),
       "duplicate key 'schema'"},
      {"undefined keys of every kind, one repeated",
       feed_doc(kLatest, R"(,"history":[],"x":{"a":[1,{"b":null}]},"y":[true],"z":"s","n":-1.5e3,"b":false,"u":null,"x":0)"),
       ""},
      {"undefined key nested to the depth limit", feed_doc(kLatest, R"(,"history":[],"deep":)" + nested(127)), ""},
      {"nesting one level too deep", feed_doc(kLatest, R"(,"history":[],"deep":)" + nested(128)),
       "nesting deeper than 128 levels"},
      {"u64 maximum", latest_build("18446744073709551615"), ""},
      {"u64 overflow", latest_build("18446744073709551616"),
       "key 'build': 18446744073709551616 is out of range for an unsigned 64-bit integer"},
      {"much longer number", latest_build("184467440737095516150"),
       "key 'build': 184467440737095516150 is out of range for an unsigned 64-bit integer"},
      {"negative", latest_build("-1"), "key 'build': expected an unsigned 64-bit integer, found -1"},
      {"negative zero", latest_build("-0"), "key 'build': expected an unsigned 64-bit integer, found -0"},
      {"fraction", latest_build("5.0"), "key 'build': expected an unsigned 64-bit integer, found 5.0"},
      {"exponent", latest_build("5e0"), "key 'build': expected an unsigned 64-bit integer, found 5e0"},
      {"plus sign", latest_build("+5"), "unexpected character '+'"},
      {"leading zero", latest_build("05"), "invalid number"},
      {"u32 overflow", replaced(feed_doc(), R"("schema":1)", R"("schema":4294967296)"),
       "key 'schema': 4294967296 is out of range for an unsigned 32-bit integer"},
      {"byte-order mark", "\xEF\xBB\xBF" + feed_doc(), "unexpected byte 0xEF"},
      {"whitespace after the object", feed_doc() + " \r\n\t ", ""},
      {"text after the object", feed_doc() + " x", "text after the top-level value"},
      {"second object after the first", feed_doc() + "{}", "text after the top-level value"},
      {"truncated", feed_doc().substr(0, feed_doc().size() - 1), "unexpected end of document"},
      {"unterminated string", feed_doc().substr(0, 40), "unterminated string"},
      {"latest as an array of its nine values",
       feed_doc(R"([5,"1.0.5","p","d","m.json",null,true,10,4])"), ""},
      {"latest array one value short", feed_doc(R"([5,"1.0.5","p","d","m.json",null,true,10])"),
       "key 'latest': FeedLatest as an array holds 8 values, expected 9"},
      {"latest array one value too many", feed_doc(R"([5,"1.0.5","p","d","m.json",null,true,10,4,1])"),
       "key 'latest': FeedLatest as an array holds 10 values, expected 9"},
      {"latest of the wrong kind", feed_doc("7"), "key 'latest': expected FeedLatest as an object or array, found 7"},
      {"document not a record", "\"feed\"", "expected Feed as an object or array, found string"},
      {"invalid UTF-8 in a string", replaced(feed_doc(), "stable", "st\xC3(ble"), "invalid UTF-8 in a string"},
      {"unpaired surrogate escape", replaced(feed_doc(), "stable", R"(\ud800x)"), "unpaired surrogate in a \\u escape"},
      {"raw control character", replaced(feed_doc(), "stable", "st\x01"), "control character in a string"},
      // Extension fields: optional, checked by their own rules, object form only.
      {"extension fields set", feed_doc(replaced(kLatest, "}", R"(,"manifest_hash":")" + std::string(64, 'e') + "\"}"),
                                        R"(,"history":[],"expires":"2027-01-15T12:00:00Z","critical_since":3)"), ""},
      {"extension fields null", feed_doc(replaced(kLatest, "}", R"(,"manifest_hash":null})"),
                                         R"(,"history":[],"expires":null,"critical_since":null)"), ""},
      {"manifest_hash in upper case", feed_doc(replaced(kLatest, "}", R"(,"manifest_hash":")" + std::string(64, 'E') + "\"}")),
       "key 'manifest_hash': expected 64 lower-case hexadecimal characters"},
      {"manifest_hash too short", feed_doc(replaced(kLatest, "}", R"(,"manifest_hash":"abc"})")),
       "key 'manifest_hash': expected 64 lower-case hexadecimal characters"},
      {"manifest_hash a number", feed_doc(replaced(kLatest, "}", R"(,"manifest_hash":5})")),
       "key 'manifest_hash': expected a string, found 5"},
      {"expires in another zone", feed_doc(kLatest, R"(,"history":[],"expires":"2027-01-15T12:00:00+01:00")"),
       "key 'expires': expected a UTC time such as 2027-01-15T12:00:00Z"},
      {"expires on a day that does not exist", feed_doc(kLatest, R"(,"history":[],"expires":"2027-02-29T12:00:00Z")"),
       "key 'expires': expected a UTC time such as 2027-01-15T12:00:00Z"},
      {"expires as seconds", feed_doc(kLatest, R"(,"history":[],"expires":1800000000)"),
       "key 'expires': expected a string, found 1800000000"},
      {"critical_since zero", feed_doc(kLatest, R"(,"history":[],"critical_since":0)"),
       "key 'critical_since': expected a positive build number"},
      {"critical_since negative", feed_doc(kLatest, R"(,"history":[],"critical_since":-3)"),
       "key 'critical_since': expected an unsigned 64-bit integer, found -3"},
      {"rollout_percent zero", feed_doc(replaced(kLatest, "}", R"(,"rollout_percent":0})")), ""},
      {"rollout_percent full", feed_doc(replaced(kLatest, "}", R"(,"rollout_percent":100})")), ""},
      {"rollout_percent above 100", feed_doc(replaced(kLatest, "}", R"(,"rollout_percent":101})")),
       "key 'rollout_percent': expected a percentage from 0 to 100"},
      {"rollout_percent a fraction", feed_doc(replaced(kLatest, "}", R"(,"rollout_percent":12.5})")),
       "key 'rollout_percent': expected an unsigned 32-bit integer, found 12.5"},
      {"rollout_percent a string", feed_doc(replaced(kLatest, "}", R"(,"rollout_percent":"10"})")),
       "key 'rollout_percent': expected an unsigned 32-bit integer, found string"},
      {"latest array keeps nine values", feed_doc(R"([5,"1.0.5","p","d","m.json",null,true,10,4,null])"),
       "key 'latest': FeedLatest as an array holds 10 values, expected 9"},
      {"feed array keeps six values",
       R"([1,"stable","win32-x64",null,{"version":"1"},[],"2027-01-15T12:00:00Z"])",
       "Feed as an array holds 7 values, expected 6"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto feed = feed_from_json(c.document);
    if (c.problem.empty()) {
      EXPECT_TRUE(feed.has_value()) << feed.error().message;
    } else {
      ASSERT_FALSE(feed.has_value());
      EXPECT_EQ(problem_of(feed.error().message), c.problem) << feed.error().message;
    }
  }
}

TEST(RecordRules, ValuesAreReadAsWritten) {
  const auto feed = feed_from_json(feed_doc(
      replaced(kLatest, R"("version":"1.0.5")", R"("version":"1.0.5 \"\u00e9\ud83d\ude00\" \/\n")"),
      R"(,"history":[{"build":4,"version":"1.0.4","date":"d4","notes":"notes-4.json"},[3,"1.0.3","d3",null]])"));
  ASSERT_TRUE(feed.has_value()) << feed.error().message;
  ASSERT_TRUE(feed->latest.has_value());
  EXPECT_EQ(feed->latest->version, "1.0.5 \"\xC3\xA9\xF0\x9F\x98\x80\" /\n");
  EXPECT_EQ(feed->latest->build, 5u);
  EXPECT_EQ(feed->latest->notes, std::nullopt);
  const std::vector<HistoryEntry> history = {{4, "1.0.4", "d4", "notes-4.json"}, {3, "1.0.3", "d3", std::nullopt}};
  EXPECT_EQ(feed->history, history);
  EXPECT_EQ(feed->updater.version, "1.2.0");
}

TEST(RecordRules, DetailNamesLineAndColumn) {
  const std::string doc = "{\n  \"schema\": 1,\n  \"schema\": 1\n}";
  const auto feed = feed_from_json(doc);
  ASSERT_FALSE(feed.has_value());
  EXPECT_EQ(feed.error().message, "duplicate key 'schema' at line 3, column 3");

  const auto missing = feed_from_json("\n\n  {\"schema\": 1}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing key 'channel' at line 3, column 3");

  const auto bad_number = feed_from_json("{\n\"schema\":  1.5}");
  ASSERT_FALSE(bad_number.has_value());
  EXPECT_EQ(bad_number.error().message, "key 'schema': expected an unsigned 32-bit integer, found 1.5 at line 2, column 12");
}

TEST(ParseFeed, ChecksInOrderAndNamesTheFile) {
  struct Case {
    std::string document;
    const char* channel;
    std::string message;
  };
  const Case cases[] = {
      {"{", "stable", "feed-win32-x64.json: parse failed: unexpected end of document at line 1, column 2"},
      {feed_doc(kLatest, ""), "stable", "feed-win32-x64.json: parse failed: missing key 'history' at line 1, column 1"},
      {replaced(replaced(feed_doc(), R"("schema":1)", R"("schema":2)"), "stable", "beta"), "stable",
       "feed-win32-x64.json: schema 2 (expected 1)"},
      {replaced(replaced(feed_doc(), "stable", "beta"), "win32-x64", "linux"), "stable",
       "feed-win32-x64.json: channel 'beta' != requested 'stable'"},
      {feed_doc(), "Stable", "feed-win32-x64.json: channel 'stable' != requested 'Stable'"},
      {replaced(feed_doc(), "win32-x64", "linux"), "stable",
       "feed-win32-x64.json: platform 'linux' != requested 'win32-x64'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto feed = parse_feed(c.document, "feed-win32-x64.json", c.channel, "win32-x64");
    ASSERT_FALSE(feed.has_value());
    EXPECT_EQ(feed.error().message, c.message);
  }
  EXPECT_TRUE(parse_feed(feed_doc(), "feed-win32-x64.json", "stable", "win32-x64").has_value());
}

TEST(FeedWriter, WritesWhatReadsBackEqual) {
  Feed feed;
  feed.channel = "beta";
  feed.platform = "win32-x64";
  feed.updater.version = "1.3.0";
  const auto empty = feed_to_json(feed);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"channel\": \"beta\",\n"
            "  \"platform\": \"win32-x64\",\n"
            "  \"latest\": null,\n"
            "  \"updater\": {\n"
            "    \"version\": \"1.3.0\"\n"
            "  },\n"
            "  \"history\": []\n"
            "}\n");
  feed.latest = FeedLatest{18446744073709551615u, "2.0", "pre\tfix", "2026-12-01", "m.json", "n.json", true, 7, 3};
  feed.history = {{9, "1.9", "d", std::nullopt}, {8, "1.8", "\x7f\x01", "n8.json"}};
  const auto text = feed_to_json(feed);
  ASSERT_TRUE(text.has_value());
  const auto back = parse_feed(*text, "f", "beta", "win32-x64");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, feed);

  // Extension fields are written when set, after the original ones, and read back.
  EXPECT_EQ(text->find("manifest_hash"), std::string::npos);
  EXPECT_EQ(text->find("expires"), std::string::npos);
  EXPECT_EQ(text->find("critical_since"), std::string::npos);
  EXPECT_EQ(text->find("rollout_percent"), std::string::npos);
  feed.latest->manifest_hash = std::string(64, '0');
  feed.latest->rollout_percent = 25;
  feed.expires = "2027-01-15T12:00:00Z";
  feed.critical_since = 18446744073709551615u;
  const auto extended = feed_to_json(feed);
  ASSERT_TRUE(extended.has_value());
  EXPECT_NE(extended->find("  \"history\": [\n"), std::string::npos);
  EXPECT_NE(extended->find("  ],\n  \"expires\": \"2027-01-15T12:00:00Z\",\n  \"critical_since\": 18446744073709551615\n}\n"),
            std::string::npos) << *extended;
  EXPECT_NE(extended->find("    \"fresh_download_estimate\": 3,\n    \"manifest_hash\": \""), std::string::npos) << *extended;
  EXPECT_NE(extended->find("\",\n    \"rollout_percent\": 25\n  },\n"), std::string::npos) << *extended;
  const auto extended_back = parse_feed(*extended, "f", "beta", "win32-x64");
  ASSERT_TRUE(extended_back.has_value()) << extended_back.error().message;
  EXPECT_EQ(*extended_back, feed);

  feed.history[0].version = "\xFF";
  const auto bad = feed_to_json(feed);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "text of 'version' is not valid UTF-8");
}

TEST(ReleaseNotesDocument, DefaultsAndNulls) {
  struct Case {
    const char* document;
    ReleaseNotes expected;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({})", {}, nullptr},
      {R"({"summary":{"ru":"Кратко","en":"Short"},"notes":{"en":"Long"}})", {{"Кратко", "Short"}, {"", "Long"}}, nullptr},
      {R"({"summary":{"ru":null,"en":"S"},"extra":[1]})", {{"", "S"}, {}}, nullptr},
      {R"([])", {}, nullptr},
      {R"([["r"]])", {{"r", ""}, {}}, nullptr},
      {R"([{"en":"e"},["r","e"]])", {{"", "e"}, {"r", "e"}}, nullptr},
      {R"({"summary":null})", {}, "n.json: parse failed: key 'summary': expected LangText as an object or array, found null at line 1, column 12"},
      {R"([null])", {}, "n.json: parse failed: key 'summary': expected LangText as an object or array, found null at line 1, column 2"},
      {R"([{}, {}, {}])", {}, "n.json: parse failed: ReleaseNotes as an array holds 3 values, expected 0 to 2 at line 1, column 1"},
      {R"({"notes":["r","e","x"]})", {}, "n.json: parse failed: key 'notes': LangText as an array holds 3 values, expected 0 to 2 at line 1, column 10"},
      {R"({"notes":{"en":1}})", {}, "n.json: parse failed: key 'en': expected a string, found 1 at line 1, column 16"},
      {R"({"notes":{},"notes":{}})", {}, "n.json: parse failed: duplicate key 'notes' at line 1, column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const auto notes = parse_release_notes(c.document, "n.json");
    if (c.error == nullptr) {
      ASSERT_TRUE(notes.has_value()) << notes.error().message;
      EXPECT_EQ(*notes, c.expected);
    } else {
      ASSERT_FALSE(notes.has_value());
      EXPECT_EQ(notes.error().message, c.error);
    }
  }
}

TEST(ReleaseNotesDocument, WriterRoundTrip) {
  const ReleaseNotes notes{{"Кратко", "Short \"quoted\""}, {"", "line 1\nline 2\\"}};
  const auto text = release_notes_to_json(notes);
  ASSERT_TRUE(text.has_value());
  const auto back = parse_release_notes(*text, "n.json");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, notes);
}

}  // namespace
}  // namespace upd::format
