/*
 * Binds a manifest's JSON tree to the Manifest, FileEntry, ChunkRef and PatchRef records, checks a
 * parsed manifest, and writes one back as indented JSON. Each bind_ function gets its fields
 * through RecordFields with a RecordShape whose key order fixes the index each field is read by.
 * bind_manifest reads the files list with bind_file, which reads chunks with bind_chunk and
 * patches with bind_patch. parse_manifest runs parsing, validate(), then the build and platform
 * comparisons, and stops at the first failure.
 */
#include "format/manifest.h"

#include <array>
#include <limits>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "format/json_writer.h"
#include "format/record_fields.h"
#include "format/rel_path.h"

namespace upd::format {

namespace {

// The key order must match the indices in bind_chunk (hash 0 through zsize 3); reordering one
// means changing the other.
constexpr std::array<std::string_view, 4> kChunkKeys = {"hash", "offset", "size", "zsize"};
constexpr RecordShape kChunkShape{"ChunkRef", kChunkKeys, kChunkKeys.size()};

constexpr std::array<std::string_view, 3> kPatchKeys = {"from", "hash", "size"};
constexpr RecordShape kPatchShape{"PatchRef", kPatchKeys, kPatchKeys.size()};

// The extension field `patches` follows the original ones and is not part of the
// array form.
constexpr std::array<std::string_view, 6> kFileKeys = {"path", "size", "blake3", "mode", "chunks", "patches"};
constexpr RecordShape kFileShape{"FileEntry", kFileKeys, 5, 5};

// The extension field `channel` follows the original ones and is not part of the
// array form.
constexpr std::array<std::string_view, 9> kManifestKeys = {"schema",   "build",    "version", "prefix", "platform",
                                                           "electron", "created",  "files",   "channel"};
constexpr RecordShape kManifestShape{"Manifest", kManifestKeys, 8, 8};

Result<ChunkRef> bind_chunk(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kChunkShape, key));
  ChunkRef chunk;
  UPD_TRY_ASSIGN(chunk.hash, f.text(0));
  UPD_TRY_ASSIGN(chunk.offset, f.u64(1));
  UPD_TRY_ASSIGN(chunk.size, f.u64(2));
  UPD_TRY_ASSIGN(chunk.zsize, f.u64(3));
  return chunk;
}

Result<PatchRef> bind_patch(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kPatchShape, key));
  PatchRef patch;
  UPD_TRY_ASSIGN(patch.from, f.text(0));
  UPD_TRY_ASSIGN(patch.hash, f.text(1));
  UPD_TRY_ASSIGN(patch.size, f.u64(2));
  return patch;
}

Result<FileEntry> bind_file(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kFileShape, key));
  FileEntry file;
  UPD_TRY_ASSIGN(file.path, f.text(0));
  UPD_TRY_ASSIGN(file.size, f.u64(1));
  UPD_TRY_ASSIGN(file.blake3, f.text(2));
  UPD_TRY_ASSIGN(file.mode, f.u32(3));
  UPD_TRY_ASSIGN(file.chunks, f.list<ChunkRef>(4, bind_chunk));
  // Patches are read only when present and not null, otherwise file.patches stays empty. This
  // matches to_json_pretty, which omits the key for an empty list.
  if (!f.is_absent_or_null(5)) {
    UPD_TRY_ASSIGN(file.patches, f.list<PatchRef>(5, bind_patch));
  }
  return file;
}

Result<Manifest> bind_manifest(const JsonValue& value, std::string_view key) {
  UPD_TRY_ASSIGN(const RecordFields f, RecordFields::of(value, kManifestShape, key));
  Manifest manifest;
  UPD_TRY_ASSIGN(manifest.schema, f.u32(0));
  UPD_TRY_ASSIGN(manifest.build, f.u64(1));
  UPD_TRY_ASSIGN(manifest.version, f.text(2));
  UPD_TRY_ASSIGN(manifest.prefix, f.text(3));
  UPD_TRY_ASSIGN(manifest.platform, f.text(4));
  UPD_TRY_ASSIGN(manifest.electron, f.text(5));
  UPD_TRY_ASSIGN(manifest.created, f.text(6));
  UPD_TRY_ASSIGN(manifest.files, f.list<FileEntry>(7, bind_file));
  UPD_TRY_ASSIGN(manifest.channel, f.optional_text(8));
  // A missing or null channel gives nullopt, but "" is rejected.
  if (manifest.channel && manifest.channel->empty())
    return f.invalid(8, "expected a channel name, found an empty text");
  return manifest;
}

}  // namespace

Result<Manifest> manifest_from_json(std::string_view document) {
  return read_record_document(document, bind_manifest);
}

Result<Manifest> parse_manifest(std::string_view document, std::string_view name,
                                std::uint64_t expected_build, std::string_view platform) {
  auto manifest = manifest_from_json(document);
  // The reader's detail follows the name, giving "{name}: parse failed: <problem> at line L,
  // column C".
  if (!manifest) return fail(fmt::format("{}: parse failed: {}", name, manifest.error().message));
  UPD_TRY(manifest->validate());
  if (manifest->build != expected_build)
    return fail(fmt::format("{}: build {} != feed latest {}", name, manifest->build, expected_build));
  if (manifest->platform != platform)
    return fail(fmt::format("{}: platform '{}' != requested '{}'", name, manifest->platform, platform));
  return manifest;
}

Result<void> Manifest::validate() const {
  if (schema != kRecordSchema) return fail(fmt::format("manifest schema {} (expected {})", schema, kRecordSchema));
  // The views point into the files' own path strings, which stay unchanged during the loop.
  std::unordered_set<std::string_view> seen;
  seen.reserve(files.size());
  for (const FileEntry& file : files) {
    if (auto ok = validate_release_path(file.path); !ok)
      return fail(fmt::format("bad path '{}': {}", file.path, ok.error().message));
    // Paths are compared byte for byte, so only exact repeats are caught.
    if (!seen.insert(file.path).second) return fail(fmt::format("manifest: duplicate path '{}'", file.path));
    // A sum beyond 2^64 must not wrap around to a small number that happens to
    // match: it is reported as what it is.
    std::uint64_t expected = 0;
    bool beyond_u64 = false;
    const auto expected_text = [&] {
      return beyond_u64 ? std::string("more than 18446744073709551615") : std::to_string(expected);
    };
    for (const ChunkRef& chunk : file.chunks) {
      // Chunks must tile the file in order. With sizes 100 and 50 the offsets must be 0 and 100; a
      // second chunk at offset 90 fails with "at offset 90 while 100 expected".
      if (beyond_u64 || chunk.offset != expected)
        return fail(fmt::format("manifest: '{}': chunk at offset {} while {} expected (gap/overlap)", file.path,
                                chunk.offset, expected_text()));
      // The test runs before the addition. Once it is set, the wrapped sum is never printed,
      // because expected_text reports the fixed text, and any later chunk fails at once.
      beyond_u64 = chunk.size > std::numeric_limits<std::uint64_t>::max() - expected;
      expected += chunk.size;
    }
    // A file with no chunks passes only when its size is 0.
    if (beyond_u64 || expected != file.size)
      return fail(fmt::format("manifest: '{}': chunks sum {} != file size {}", file.path, expected_text(), file.size));
  }
  return {};
}

Result<std::string> Manifest::to_json_pretty() const {
  JsonWriter w;
  w.begin_object();
  w.key("schema");
  w.number(schema);
  w.key("build");
  w.number(build);
  w.key("version");
  w.text(version);
  w.key("prefix");
  w.text(prefix);
  w.key("platform");
  w.text(platform);
  w.key("electron");
  w.text(electron);
  w.key("created");
  w.text(created);
  w.key("files");
  w.begin_array();
  for (const FileEntry& file : files) {
    w.begin_object();
    w.key("path");
    w.text(file.path);
    w.key("size");
    w.number(file.size);
    w.key("blake3");
    w.text(file.blake3);
    w.key("mode");
    w.number(file.mode);
    w.key("chunks");
    w.begin_array();
    for (const ChunkRef& chunk : file.chunks) {
      w.begin_object();
      w.key("hash");
      w.text(chunk.hash);
      w.key("offset");
      w.number(chunk.offset);
      w.key("size");
      w.number(chunk.size);
      w.key("zsize");
      w.number(chunk.zsize);
      w.end_object();
    }
    w.end_array();
    // Patches are written only when there are some, matching how bind_file treats an absent or
    // null list.
    if (!file.patches.empty()) {
      w.key("patches");
      w.begin_array();
      for (const PatchRef& patch : file.patches) {
        w.begin_object();
        w.key("from");
        w.text(patch.from);
        w.key("hash");
        w.text(patch.hash);
        w.key("size");
        w.number(patch.size);
        w.end_object();
      }
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();
  // Written only when set, so an unset channel reads back as absent.
  if (channel) {
    w.key("channel");
    w.text(*channel);
  }
  w.end_object();
  // Fails naming the key of the first text that was not valid UTF-8, even though the whole tree
  // was written.
  return w.finish();
}

}  // namespace upd::format
