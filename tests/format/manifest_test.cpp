/*
 * Checks manifest validation, the pretty JSON writer and the parser. The helpers build a manifest
 * with fixed metadata and fixed 64-character hashes, so each test varies only its files. Table
 * tests compare the exact message of the first failure, one test pins the pretty layout byte for
 * byte, and round trips push extreme values through to_json_pretty and back through
 * parse_manifest. The optional channel and per-file patches fields are checked for placement and
 * parsing, and the last test reads a new manifest with a reader built only from the older record
 * shapes, so adding optional fields must not break such readers.
 */
#include <gtest/gtest.h>

#include <string>

#include "format/manifest.h"
#include "format/record_fields.h"

namespace upd::format {
namespace {

// kHashA serves as every whole-file hash and kHashB as every chunk hash; patch tests use both.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

FileEntry file(std::string path, std::uint64_t size, std::vector<ChunkRef> chunks) {
  // Mode 0644 is octal, so it appears in the JSON as 420. Patches start empty.
  return FileEntry{std::move(path), size, kHashA, 0644, std::move(chunks), {}};
}

// zsize is half the size, rounded down by integer division: chunk(0, 3) gets zsize 1 and chunk(3,
// 4) gets 2, as the pretty layout shows.
ChunkRef chunk(std::uint64_t offset, std::uint64_t size) { return ChunkRef{kHashB, offset, size, size / 2}; }

Manifest manifest_of(std::vector<FileEntry> files) {
  Manifest m;
  // schema keeps its default, which the pretty layout prints as 1, and channel stays unset.
  m.build = 42;
  m.version = "2.4.1";
  m.prefix = "qt";
  m.platform = "win32-x64";
  m.electron = "28.1.0";
  m.created = "2026-12-01T10:00:00Z";
  m.files = std::move(files);
  return m;
}

TEST(ManifestValidate, FirstFailureWins) {
  // The largest uint64 value, used to push a chunk sum beyond 64 bits.
  constexpr std::uint64_t kMax = 18446744073709551615u;
  struct Case {
    const char* what;
    Manifest manifest;
    std::string error;  // empty: valid
  };
  // This manifest also has a bad path, so its expected schema error shows that the schema is
  // checked before any file.
  Manifest schema2 = manifest_of({file("bad//path", 1, {})});
  schema2.schema = 2;
  // An empty error means valid. Names differing only in case count as distinct, and the work
  // folder is refused only as the top path segment, in any letter case. Files are checked one at a
  // time, each in full, so "f" fails on its sum before "/g" or the duplicate "f" is reached. Sums
  // beyond 64 bits are reported as "more than" the maximum rather than wrapping: kMax + 1 would
  // wrap to 0, match the size 0, and pass.
  const Case cases[] = {
      {"no files", manifest_of({}), ""},
      {"contiguous chunks; empty file with and without chunks; names differing in case",
       manifest_of({file("A.txt", 7, {chunk(0, 3), chunk(3, 4)}), file("a.txt", 0, {}), file("x/.hidden", 0, {chunk(0, 0)}),
                    file("dir/... /b c", 1, {chunk(0, 1)})}),
       ""},
      {"schema before anything else", schema2, "manifest schema 2 (expected 1)"},
      {"bad path", manifest_of({file("ok", 0, {}), file("a/../b", 0, {})}), "bad path 'a/../b': '.'/'..' segment"},
      {"the work folder", manifest_of({file(".quola-update/installed.json", 0, {})}),
       "bad path '.quola-update/installed.json': work folder '.quola-update'"},
      {"the work folder in another case", manifest_of({file(".Quola-Update", 0, {})}),
       "bad path '.Quola-Update': work folder '.quola-update'"},
      {"the work folder's name deeper down is a name like any other",
       manifest_of({file("x/.quola-update", 0, {}), file(".quola-update.d/a", 0, {})}), ""},
      {"duplicate path", manifest_of({file("a.txt", 0, {}), file("b", 0, {}), file("a.txt", 0, {})}),
       "manifest: duplicate path 'a.txt'"},
      {"first chunk not at 0", manifest_of({file("f", 5, {chunk(5, 5)})}),
       "manifest: 'f': chunk at offset 5 while 0 expected (gap/overlap)"},
      {"overlap", manifest_of({file("f", 9, {chunk(0, 5), chunk(4, 5)})}),
       "manifest: 'f': chunk at offset 4 while 5 expected (gap/overlap)"},
      {"gap", manifest_of({file("f", 9, {chunk(0, 4), chunk(5, 4)})}),
       "manifest: 'f': chunk at offset 5 while 4 expected (gap/overlap)"},
      {"sum short of the size", manifest_of({file("f", 8, {chunk(0, 3), chunk(3, 4)})}),
       "manifest: 'f': chunks sum 7 != file size 8"},
      {"no chunks for a non-empty file", manifest_of({file("f", 1, {})}), "manifest: 'f': chunks sum 0 != file size 1"},
      {"sum that would wrap to the size", manifest_of({file("f", 0, {chunk(0, kMax), chunk(kMax, 1)})}),
       "manifest: 'f': chunks sum more than 18446744073709551615 != file size 0"},
      {"offset after a wrapped sum", manifest_of({file("f", 1, {chunk(0, kMax), chunk(kMax, 1), chunk(0, 1)})}),
       "manifest: 'f': chunk at offset 0 while more than 18446744073709551615 expected (gap/overlap)"},
      {"stops at the first failing file", manifest_of({file("f", 2, {}), file("/g", 0, {}), file("f", 0, {})}),
       "manifest: 'f': chunks sum 0 != file size 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = c.manifest.validate();
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, meaning result holds an
      // error, so error() is never called on a success.
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(ManifestPretty, ExactLayout) {
  const Manifest m = manifest_of({file("bin/app.exe", 7, {chunk(0, 3), chunk(3, 4)}), file("empty", 0, {})});
  const auto text = m.to_json_pretty();
  ASSERT_TRUE(text.has_value());
  const std::string a = kHashA, b = kHashB;
  // Two-space indent, keys in a fixed order, each chunk as an object ending with zsize, an empty
  // chunk list as [] on one line, and a newline after the closing brace.
  EXPECT_EQ(*text,
            "{\n"
            "  \"schema\": 1,\n"
            "  \"build\": 42,\n"
            "  \"version\": \"2.4.1\",\n"
            "  \"prefix\": \"qt\",\n"
            "  \"platform\": \"win32-x64\",\n"
            "  \"electron\": \"28.1.0\",\n"
            "  \"created\": \"2026-12-01T10:00:00Z\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"bin/app.exe\",\n"
            "      \"size\": 7,\n"
            "      \"blake3\": \"" + a + "\",\n"
            "      \"mode\": 420,\n"
            "      \"chunks\": [\n"
            "        {\n"
            "          \"hash\": \"" + b + "\",\n"
            "          \"offset\": 0,\n"
            "          \"size\": 3,\n"
            "          \"zsize\": 1\n"
            "        },\n"
            "        {\n"
            "          \"hash\": \"" + b + "\",\n"
            "          \"offset\": 3,\n"
            "          \"size\": 4,\n"
            "          \"zsize\": 2\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"empty\",\n"
            "      \"size\": 0,\n"
            "      \"blake3\": \"" + a + "\",\n"
            "      \"mode\": 420,\n"
            "      \"chunks\": []\n"
            "    }\n"
            "  ]\n"
            "}\n");
  const auto none = manifest_of({}).to_json_pretty();
  ASSERT_TRUE(none.has_value());
  // With no files, the list prints as [] and is the last key, followed directly by the closing
  // brace.
  EXPECT_NE(none->find("  \"files\": []\n}\n"), std::string::npos) << *none;
}

TEST(ManifestPretty, RoundTripThroughParse) {
  // A non-ASCII path containing a quote, maximum 64-bit size and build, maximum 32-bit mode and
  // control characters in created test both escaping and integer range in each direction.
  Manifest m = manifest_of({file("Ünïcode dir/файл \"q\".txt", 18446744073709551615u,
                                 {chunk(0, 18446744073709551615u)}),
                            file("a", 1, {chunk(0, 1)})});
  m.build = 18446744073709551615u;
  m.files[1].mode = 4294967295u;
  m.created = "tab\tand\x1f control";
  const auto text = m.to_json_pretty();
  ASSERT_TRUE(text.has_value());
  // parse_manifest also checks build and platform against its arguments, so it is given the
  // manifest's own values.
  const auto back = parse_manifest(*text, "installed.json", m.build, m.platform);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, m);

  // The channel is written last, only when set, and read back.
  EXPECT_EQ(text->find("\"channel\""), std::string::npos);
  m.channel = "beta";
  const auto with_channel = m.to_json_pretty();
  ASSERT_TRUE(with_channel.has_value());
  // The channel follows the closing bracket of files, with no comma after it.
  EXPECT_NE(with_channel->find("  ],\n  \"channel\": \"beta\"\n}\n"), std::string::npos) << *with_channel;
  const auto channel_back = parse_manifest(*with_channel, "m.json", m.build, m.platform);
  ASSERT_TRUE(channel_back.has_value()) << channel_back.error().message;
  EXPECT_EQ(*channel_back, m);

  // Writing fails rather than emitting invalid text, and the message names the field, not the
  // file.
  m.files[0].path = "bad\xC0\x80";
  const auto bad = m.to_json_pretty();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "text of 'path' is not valid UTF-8");
}

// Each case fails at a later stage: JSON shape, then validate, then build against the feed's
// latest, then platform. The invalid document also has a wrong build and platform, which shows
// that validate runs first; its message carries no document name, while the others are prefixed
// with "m.json".
TEST(ParseManifest, ChecksInOrder) {
  const std::string valid = *manifest_of({file("a", 1, {chunk(0, 1)})}).to_json_pretty();
  const std::string invalid = *manifest_of({file("a", 2, {chunk(0, 1)})}).to_json_pretty();
  struct Case {
    std::string document;
    std::uint64_t build;
    const char* platform;
    std::string error;
  };
  const Case cases[] = {
      {"{\"files\": []}", 42, "win32-x64", "m.json: parse failed: missing key 'schema' at line 1, column 1"},
      {invalid, 7, "linux", "manifest: 'a': chunks sum 1 != file size 2"},
      {valid, 7, "linux", "m.json: build 42 != feed latest 7"},
      {valid, 42, "linux", "m.json: platform 'win32-x64' != requested 'linux'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto m = parse_manifest(c.document, "m.json", c.build, c.platform);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message, c.error);
  }
}

TEST(ParseManifest, ArrayFormsAndUnknownKeys) {
  // Records may be objects or positional arrays, mixed within one list; unknown keys and values of
  // any shape, including nested arrays and null, are skipped.
  const std::string doc = R"({"schema":1,"build":3,"version":"v","prefix":"p","platform":"win32-x64","electron":"e",
    "created":"c","signature_hint":{"nested":[[[{}]]]},"files":[
      ["a",3,"h",420,[["x",0,1,1],{"hash":"y","offset":1,"size":2,"zsize":2,"extra":null}]]
    ]})";
  const auto m = parse_manifest(doc, "m.json", 3, "win32-x64");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  ASSERT_EQ(m->files.size(), 1u);
  const std::vector<ChunkRef> chunks = {{"x", 0, 1, 1}, {"y", 1, 2, 2}};
  // The FileEntry is given five values, so patches stays empty.
  EXPECT_EQ(m->files[0], (FileEntry{"a", 3, "h", 420, chunks}));

  // A positional chunk with three values instead of four fails, and the message gives the count,
  // the enclosing key and the position.
  const auto short_chunk = manifest_from_json(R"({"schema":1,"build":3,"version":"v","prefix":"p",
    "platform":"w","electron":"e","created":"c","files":[["a",3,"h",420,[["x",0,1]]]]})");
  ASSERT_FALSE(short_chunk.has_value());
  EXPECT_EQ(short_chunk.error().message, "key 'chunks': ChunkRef as an array holds 3 values, expected 4 at line 2, column 74");
}

TEST(ParseManifest, ChannelField) {
  const std::string head = R"({"schema":1,"build":3,"version":"v","prefix":"p","platform":"w","electron":"e","created":"c","files":[])";
  // Null counts as no channel, an empty name is refused, a repeated key is reported at the second
  // occurrence, and the positional form has no ninth slot for a channel.
  struct Case {
    std::string document;
    std::optional<std::string> channel;
    std::string error;  // empty: accepted
  } cases[] = {
      {head + "}", std::nullopt, ""},
      {head + R"(,"channel":null})", std::nullopt, ""},
      {head + R"(,"channel":"stable"})", "stable", ""},
      {head + R"(,"channel":""})", std::nullopt,
       "key 'channel': expected a channel name, found an empty text at line 1, column 115"},
      {head + R"(,"channel":7})", std::nullopt, "key 'channel': expected a string, found 7 at line 1, column 115"},
      {head + R"(,"channel":"a","channel":"b"})", std::nullopt, "duplicate key 'channel' at line 1, column 119"},
      // The array form keeps its eight values.
      {R"([1,3,"v","p","w","e","c",[],"stable"])", std::nullopt,
       "Manifest as an array holds 9 values, expected 8 at line 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const auto m = manifest_from_json(c.document);
    if (c.error.empty()) {
      ASSERT_TRUE(m.has_value()) << m.error().message;
      EXPECT_EQ(m->channel, c.channel);
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error().message, c.error);
    }
  }
}

TEST(ParseManifest, PatchesField) {
  Manifest m = manifest_of({file("a", 1, {chunk(0, 1)}), file("b", 0, {})});
  // File a gets two patches and b none, so the writer must emit a patches key exactly once.
  m.files[0].patches = {PatchRef{kHashB, kHashA, 77}, PatchRef{kHashA, kHashB, 5}};
  const auto text = m.to_json_pretty();
  ASSERT_TRUE(text.has_value());
  // After the chunks, only for a file that has patches.
  EXPECT_NE(text->find("      ],\n      \"patches\": [\n        {\n          \"from\": \"" + kHashB +
                       "\",\n          \"hash\": \"" + kHashA + "\",\n          \"size\": 77\n        },"),
            std::string::npos)
      << *text;
  // The first and last match coincide only when "patches" appears once, after a's chunks as
  // checked above.
  EXPECT_EQ(text->find("\"patches\""), text->rfind("\"patches\""));
  const auto back = parse_manifest(*text, "m.json", m.build, m.platform);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, m);

  const std::string head = R"({"schema":1,"build":3,"version":"v","prefix":"p","platform":"w","electron":"e","created":"c","files":[)";
  // Null, [] and an absent key all give no patches. A positional patch holds from, hash and size
  // in that order, and a missing size, a negative size or an object in place of the array is
  // refused.
  struct Case {
    std::string file;
    std::vector<PatchRef> patches;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"path":"a","size":0,"blake3":"h","mode":0,"chunks":[]})", {}, ""},
      {R"({"path":"a","size":0,"blake3":"h","mode":0,"chunks":[],"patches":null})", {}, ""},
      {R"({"path":"a","size":0,"blake3":"h","mode":0,"chunks":[],"patches":[]})", {}, ""},
      {R"({"path":"a","size":0,"blake3":"h","mode":0,"chunks":[],"patches":[["f","h",9]]})", {{"f", "h", 9}}, ""},
      {R"({"path":"a","size":0,"blake3":"h","mode":0,"chunks":[],"patches":[{"from":"f","hash":"h"}]})", {},
       "missing key 'size' at line 1, column 169"},
      {R"({"path":"a","size":0,"blake3":"h","mode":0,"chunks":[],"patches":[{"from":"f","hash":"h","size":-1}]})", {},
       "key 'size': expected an unsigned 64-bit integer, found -1 at line 1, column 199"},
      {R"({"path":"a","size":0,"blake3":"h","mode":0,"chunks":[],"patches":{}})", {},
       "key 'patches': expected an array, found object at line 1, column 168"},
      // The array form keeps its five values.
      {R"(["a",0,"h",0,[],[]])", {}, "key 'files': FileEntry as an array holds 6 values, expected 5 at line 1, column 103"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each file is wrapped into a one-file manifest, so the error columns count from the start of
    // head.
    const auto parsed = manifest_from_json(head + c.file + "]}");
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
      EXPECT_EQ(parsed->files.at(0).patches, c.patches);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

// A reader that predates patches: the same record rules, with only the original
// file fields. It must read a manifest that offers patches, and see the same files.
TEST(ParseManifest, ReaderWithoutPatchesAcceptsThem) {
  // The older shapes list only the original keys, with neither patches nor channel.
  static constexpr std::array<std::string_view, 5> kOldFileKeys = {"path", "size", "blake3", "mode", "chunks"};
  static constexpr RecordShape kOldFileShape{"FileEntry", kOldFileKeys, kOldFileKeys.size()};
  static constexpr std::array<std::string_view, 8> kOldManifestKeys = {"schema",   "build",   "version", "prefix",
                                                                       "platform", "electron", "created", "files"};
  static constexpr RecordShape kOldManifestShape{"Manifest", kOldManifestKeys, kOldManifestKeys.size()};
  // Reads the fields by position in the old shape and keeps only the path. An unknown key such as
  // patches has to be ignored for this to succeed.
  const auto old_file = [](const JsonValue& value, std::string_view key) -> Result<std::string> {
    UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kOldFileShape, key));
    UPD_TRY_ASSIGN(std::string path, f.text(0));
    UPD_TRY(f.u64(1));
    UPD_TRY(f.text(2));
    UPD_TRY(f.u32(3));
    UPD_TRY(f.required(4));
    return path;
  };
  // Reads the file list at index 7 of the old manifest shape through old_file.
  const auto old_manifest = [&](const JsonValue& value, std::string_view key) -> Result<std::vector<std::string>> {
    UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kOldManifestShape, key));
    return f.list<std::string>(7, old_file);
  };

  Manifest m = manifest_of({file("a", 1, {chunk(0, 1)}), file("b", 1, {chunk(0, 1)})});
  // Both patches and channel are keys the old shapes do not know.
  m.files[1].patches = {PatchRef{kHashB, kHashA, 3}};
  m.channel = "stable";
  const auto text = m.to_json_pretty();
  ASSERT_TRUE(text.has_value());
  const auto paths = read_record_document(*text, old_manifest);
  ASSERT_TRUE(paths.has_value()) << paths.error().message;
  EXPECT_EQ(*paths, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace upd::format
