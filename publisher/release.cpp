#include "publisher/release.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/chunk_store.h"
#include "format/feed.h"
#include "format/local_chunker.h"
#include "format/manifest.h"
#include "format/node_files.h"
#include "format/rel_path.h"
#include "format/release_notes.h"
#include "format/sign.h"
#include "format/tree_walk.h"
#include "format/updater_marker.h"
#include "format/utc_time.h"
#include "format/windows_names.h"
#include "format/patch_codec.h"
#include "platform/files.h"
#include "publisher/build_record.h"
#include "publisher/node.h"
#include "publisher/notes_input.h"
#include "publisher/parallel.h"

namespace upd::publisher {
namespace {

using format::ChunkRef;
using format::FileEntry;
using platform::path_text;

// The updater version a new feed names when none is given: never newer than any
// real updater, so it never triggers a self-update.
constexpr const char* kNoUpdaterVersion = "0.0.0";
constexpr const char* kAppExe = "quolatalk.exe";
constexpr const char* kUpdaterExe = "quolatalk-updater.exe";

Result<std::string> read_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t size) {
  UPD_TRY_ASSIGN(auto reader, platform::FileReader::open(path));
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    UPD_TRY_ASSIGN(const std::size_t n, reader.read_at(offset + got, bytes.data() + got, bytes.size() - got));
    if (n == 0) return fail(fmt::format("read {}: short read at offset {}", path_text(path), offset));
    got += n;
  }
  return bytes;
}

std::uint32_t permission_bits(const std::filesystem::path& path) {
  std::error_code ec;
  const auto perms = std::filesystem::status(path, ec).permissions();
  return ec ? 0644u : static_cast<std::uint32_t>(perms) & 0777u;
}

struct Inputs {
  std::vector<format::TreeEntry> entries;
  std::optional<format::Feed> feed;
  std::optional<format::ReleaseNotes> notes;
  std::string updater_version;
};

// The tree must be an installation the updater can manage: without quolatalk.exe
// at its top an update would leave a folder that no later run recognises, and
// an empty tree would delete the whole application.
Result<void> check_tree(const ReleaseOptions& o, const std::vector<format::TreeEntry>& entries,
                        std::string& updater_version) {
  const auto tree_error = [&](std::string_view what) {
    return fail(fmt::format("read tree {}: {}", path_text(o.tree), what));
  };
  const auto has = [&](std::string_view rel) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.rel == rel; });
  };
  if (!has(kAppExe))
    return tree_error(entries.empty() ? "the tree is empty; a release needs at least quolatalk.exe at its top"
                                      : "no quolatalk.exe at its top; installations updated to it could no longer "
                                        "be found, updated or repaired");
  if (o.platform.starts_with("win32-")) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(entry.rel);
    if (auto ok = format::check_windows_names(paths); !ok) return tree_error(ok.error().message);
  }
  if (o.updater_version) updater_version = *o.updater_version;
  if (!o.check_updater_in_tree || !has(kUpdaterExe)) return {};
  auto bytes = platform::read_file(o.tree / kUpdaterExe);
  if (!bytes) return tree_error(fmt::format("read {}: {}", kUpdaterExe, bytes.error().message));
  auto version = format::find_updater_version(*bytes);
  if (!version)
    return tree_error(fmt::format("{}: {} (is it a quolatalk-updater build?)", kUpdaterExe, version.error().message));
  if (o.updater_version && *o.updater_version != *version)
    return tree_error(fmt::format("{} is version {}, not --updater-version {}; clients would try to update "
                                  "themselves in a loop",
                                  kUpdaterExe, *version, *o.updater_version));
  updater_version = *version;
  return {};
}

// Every symbolic link below `tree` (not followed), '/'-separated and sorted, so that
// one refusal names them all.
std::vector<std::string> links_in(const std::filesystem::path& tree) {
  std::vector<std::string> links;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_symlink(ec)) links.push_back(it->path().lexically_relative(tree).generic_string());
  std::sort(links.begin(), links.end());
  return links;
}

// Reads and checks everything that does not need the tree's chunks, before the node
// folder is touched.
Result<Inputs> read_inputs(const ReleaseOptions& o) {
  Inputs in;
  UPD_TRY(check_plain_name("channel", o.channel));
  UPD_TRY(check_plain_name("platform", o.platform));
  UPD_TRY(check_channel_name(o.root, "channel", o.channel, o.new_channel));
  UPD_TRY(o.signing_key.public_key());
  if (o.version.empty()) return fail("--version must not be empty");
  if (o.build == 0) return fail("--build must be a positive number");
  if (o.updater_version && !format::is_updater_version(*o.updater_version))
    return fail(fmt::format("--updater-version '{}' is not a version (three dot-separated numbers such as 1.4.0)",
                            *o.updater_version));
  if (o.critical_since && (*o.critical_since == 0 || *o.critical_since > o.build))
    return fail(fmt::format("--critical-since {} must name a build from 1 to this build {}", *o.critical_since,
                            o.build));
  if (!std::filesystem::is_directory(o.tree))
    return fail(fmt::format("read tree {}: not a directory", path_text(o.tree)));
  if (const auto links = links_in(o.tree); !links.empty())
    return fail(fmt::format("read tree {}: symbolic links cannot be published ({}): {}", path_text(o.tree),
                            links.size(), fmt::join(links, ", ")));
  UPD_TRY_CONTEXT(format::walk_tree(o.tree, o.tree, {}, in.entries), fmt::format("read tree {}", path_text(o.tree)));
  // The names the manifest will carry, checked before anything is stored.
  for (const auto& entry : in.entries)
    if (auto ok = format::validate_release_path(entry.rel); !ok)
      return fail(fmt::format("read tree {}: bad path '{}': {}", path_text(o.tree), entry.rel, ok.error().message));
  std::sort(in.entries.begin(), in.entries.end(), [](const auto& a, const auto& b) { return a.rel < b.rel; });
  UPD_TRY(check_tree(o, in.entries, in.updater_version));

  if (o.notes) {
    UPD_TRY_ASSIGN(in.notes, read_notes_file(*o.notes));
  }

  UPD_TRY(check_feed_key(o.root, o.channel, o.platform, o.signing_key, o.rotate_key,
                         " (to change the channel's key on purpose, add --rotate-key; see the key rotation "
                         "runbook in DEPLOY.md)"));
  UPD_TRY(check_node_key(o.root, o.signing_key, o.rotate_key));
  UPD_TRY_ASSIGN(in.feed, read_feed(o.root, o.channel, o.platform));
  return in;
}

struct CutFile {
  const format::TreeEntry* entry;
  format::LocalFileChunks cut;
};

// The manifests of up to `count` earlier builds of the channel, newest first: the
// feed's latest and history entries, as far as their manifests are in the node folder.
std::vector<format::Manifest> earlier_manifests(const ReleaseOptions& o, const std::optional<format::Feed>& feed,
                                                std::uint32_t count) {
  std::vector<std::uint64_t> builds;
  if (feed) {
    if (feed->latest) builds.push_back(feed->latest->build);
    for (const auto& h : feed->history) builds.push_back(h.build);
  }
  std::sort(builds.begin(), builds.end(), std::greater<>());
  builds.erase(std::unique(builds.begin(), builds.end()), builds.end());
  std::vector<format::Manifest> manifests;
  for (const std::uint64_t build : builds) {
    if (manifests.size() >= count) break;
    if (build == o.build) continue;
    // An older build whose manifest is gone or unreadable gives no patches.
    if (auto stored = read_manifest(o.root, o.channel, build, o.platform)) manifests.push_back(std::move(stored->manifest));
  }
  return manifests;
}

// An earlier version of a file, rebuilt from the node's chunk files (each checked
// against its hash by the store) and checked against the file's hash.
Result<std::string> rebuild_file(const format::ChunkStore& store, const FileEntry& file) {
  std::string bytes;
  bytes.reserve(file.size);
  for (const auto& chunk : file.chunks) {
    UPD_TRY_ASSIGN(std::string raw, store.get(chunk.hash));
    bytes += raw;
  }
  if (bytes.size() != file.size || format::blake3_hex(bytes) != file.blake3)
    return fail(fmt::format("rebuild {} of an earlier build: content differs from its manifest", file.path));
  return bytes;
}

// Adds to `manifest` the patches worth offering (see release.h) and stores them.
Result<void> add_patches(const ReleaseOptions& o, const std::optional<format::Feed>& feed, const std::vector<format::TreeEntry>& entries,
                         unsigned threads, format::Manifest& manifest, ReleaseSummary& summary) {
  if (o.patch_builds == 0) return {};
  const auto earlier = earlier_manifests(o, feed, o.patch_builds);
  if (earlier.empty()) return {};

  // One job per changed file and distinct earlier version of it.
  struct Job {
    std::size_t file;
    const FileEntry* old;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& now = manifest.files[i];
    std::set<std::string> froms;
    for (const auto& m : earlier) {
      const auto old = std::find_if(m.files.begin(), m.files.end(), [&](const FileEntry& f) { return f.path == now.path; });
      if (old == m.files.end() || old->blake3 == now.blake3 || !froms.insert(old->blake3).second) continue;
      if (!format::patch_window_log(old->size, now.size)) continue;
      jobs.push_back(Job{i, &*old});
    }
  }

  UPD_TRY_ASSIGN(auto chunk_store, format::ChunkStore::open(o.root / "chunks"));
  std::optional<format::ChunkStore> patch_store_holder;
  if (!o.dry_run) {
    UPD_TRY_ASSIGN(auto opened, format::ChunkStore::open(o.root / "patches"));
    patch_store_holder.emplace(std::move(opened));
  }
  // Largest files first: one large file left to the end would keep one core busy
  // while the other waits. Each job still fills its own slot, so the manifest does not
  // depend on this order.
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return manifest.files[jobs[a].file].size > manifest.files[jobs[b].file].size;
  });
  std::vector<std::optional<format::PatchRef>> made(jobs.size());
  UPD_TRY(parallel_for(order.size(), threads, [&](std::size_t at) -> Result<void> {
    const std::size_t k = order[at];
    const FileEntry& now = manifest.files[jobs[k].file];
    const FileEntry& old = *jobs[k].old;
    // What the patch competes with: the compressed chunks the earlier version lacks.
    std::set<std::string_view> old_chunks;
    for (const auto& c : old.chunks) old_chunks.insert(c.hash);
    std::uint64_t chunk_cost = 0;
    std::set<std::string_view> counted;
    for (const auto& c : now.chunks)
      if (!old_chunks.count(c.hash) && counted.insert(c.hash).second) chunk_cost += c.zsize;
    if (chunk_cost == 0) return {};

    UPD_TRY_ASSIGN(std::string reference, rebuild_file(chunk_store, old));
    UPD_TRY_ASSIGN(std::string target, platform::read_file(entries[jobs[k].file].full));
    if (format::blake3_hex(target) != now.blake3)
      return fail(fmt::format("read tree {}: {} changed while it was published", path_text(o.tree), now.path));
    const int level = o.patch_level.value_or(std::min(o.level, kDefaultMaxPatchLevel));
    UPD_TRY_ASSIGN(std::string patch, format::make_patch(reference, target, level));
    if (patch.size() > format::kMaxPatchBytes || patch.size() * 5 >= chunk_cost * 4) return {};

    // Proof: the patch decodes, with the updater's own limits, to the new file.
    std::string decoded(now.size, '\0');
    UPD_TRY_CONTEXT(format::apply_patch(reference, patch, decoded), fmt::format("verify patch of {}", now.path));
    if (format::blake3_hex(decoded) != now.blake3)
      return fail(fmt::format("verify patch of {}: decoded content differs", now.path));
    const std::string hash = format::blake3_hex(patch);
    if (patch_store_holder) UPD_TRY(patch_store_holder->put(hash, patch));
    made[k] = format::PatchRef{old.blake3, hash, patch.size()};
    return {};
  }));
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!made[k]) continue;
    manifest.files[jobs[k].file].patches.push_back(*made[k]);
    ++summary.patches;
    summary.patch_bytes += made[k]->size;
  }
  return {};
}


}  // namespace

Result<ReleaseSummary> publish_release(const ReleaseOptions& o) {
  const auto channel_dir = o.root / o.channel;
  ReleaseSummary summary;
  summary.manifest_name = manifest_name(o.build, o.platform);

  std::optional<platform::FolderLock> lock;
  if (!o.dry_run) {
    UPD_TRY(check_plain_name("channel", o.channel));  // before the node folder is made
    UPD_TRY_ASSIGN(auto held, lock_node(o.root));
    lock.emplace(std::move(held));
  }
  UPD_TRY_ASSIGN(Inputs in, read_inputs(o));

  // 1. Cut every file (reading only) and describe the build. Chunks the node holds
  //    already give their stored size; the others are sized when they are stored.
  // A dry run makes nothing, not even the store's folder.
  std::optional<format::ChunkStore> store;
  if (!o.dry_run) {
    UPD_TRY_ASSIGN(auto opened, format::ChunkStore::open(o.root / "chunks"));
    store.emplace(std::move(opened));
  }
  std::vector<CutFile> cuts;
  format::Manifest manifest;
  manifest.build = o.build;
  manifest.version = o.version;
  manifest.prefix = o.prefix;
  manifest.platform = o.platform;
  manifest.electron = o.electron;
  manifest.channel = o.channel;
  const unsigned threads = o.threads ? o.threads : default_threads();
  std::vector<format::LocalFileChunks> cut_of(in.entries.size());
  UPD_TRY(parallel_for(in.entries.size(), threads, [&](std::size_t i) -> Result<void> {
    UPD_TRY_ASSIGN(cut_of[i], format::chunk_local_file(in.entries[i].full));
    return {};
  }));
  for (std::size_t i = 0; i < in.entries.size(); ++i) {
    const auto& entry = in.entries[i];
    auto& cut = cut_of[i];
    FileEntry file{entry.rel, cut.size, cut.blake3, permission_bits(entry.full), {}, {}};
    for (const auto& chunk : cut.chunks) file.chunks.push_back(ChunkRef{chunk.hash, chunk.offset, chunk.size, 0});
    summary.install_size += file.size;
    manifest.files.push_back(std::move(file));
    cuts.push_back(CutFile{&entry, std::move(cut)});
  }
  UPD_TRY(manifest.validate());

  // 2. The build number's content, and whether the build may become the latest.
  UPD_TRY(check_build_content(o.root, manifest));
  std::optional<format::Manifest> earlier;  // this build as published before
  if (auto stored = read_manifest(o.root, o.channel, o.build, o.platform)) earlier = std::move(stored->manifest);
  if (in.feed && in.feed->latest) {
    const std::uint64_t latest = in.feed->latest->build;
    const bool republish = latest == o.build && earlier;
    if (o.build <= latest && !o.force && !republish)
      return fail(fmt::format("build {} is not newer than the latest build {} of {} (use --force)", o.build, latest,
                              o.channel));
    if (latest != o.build) summary.previous_build = latest;
  }
  manifest.created = o.created.value_or(earlier ? earlier->created : format::utc_timestamp());

  // 3. Chunks, compressed and stored unless the node holds them. A chunk file is
  //    inert until a manifest names it, so storing them as we go is safe even if a
  //    later step fails. A dry run compresses to measure and stores nothing.
  //    The chunks the node lacks are compressed on every core, each into its own slot.
  struct NewChunk {
    std::size_t file;
    const ChunkRef* chunk;
  };
  std::map<std::string, std::uint64_t> zsize_of;  // every distinct chunk of the build
  std::vector<NewChunk> missing;
  for (std::size_t i = 0; i < cuts.size(); ++i)
    for (const auto& chunk : manifest.files[i].chunks) {
      if (zsize_of.count(chunk.hash)) continue;
      UPD_TRY_ASSIGN(auto stored_size, platform::regular_file_size(o.root / format::chunk_path(chunk.hash)));
      zsize_of.emplace(chunk.hash, stored_size.value_or(0));
      if (!stored_size) missing.push_back(NewChunk{i, &chunk});
    }
  std::vector<std::uint64_t> new_sizes(missing.size());
  UPD_TRY(parallel_for(missing.size(), threads, [&](std::size_t k) -> Result<void> {
    const auto& entry = *cuts[missing[k].file].entry;
    const ChunkRef& chunk = *missing[k].chunk;
    UPD_TRY_ASSIGN(std::string raw, read_range(entry.full, chunk.offset, chunk.size));
    if (format::blake3_hex(raw) != chunk.hash)
      return fail(fmt::format("read tree {}: {} changed while it was published", path_text(o.tree), entry.rel));
    UPD_TRY_ASSIGN(std::string compressed, format::compress_chunk(raw, o.level));
    if (store) UPD_TRY(store->put(chunk.hash, compressed));
    new_sizes[k] = compressed.size();
    return {};
  }));
  for (std::size_t k = 0; k < missing.size(); ++k) {
    zsize_of[missing[k].chunk->hash] = new_sizes[k];
    ++summary.new_chunks;
    summary.new_chunk_bytes += new_sizes[k];
  }
  for (auto& file : manifest.files)
    for (auto& chunk : file.chunks) chunk.zsize = zsize_of.at(chunk.hash);
  for (const auto& [hash, zsize] : zsize_of) summary.download_size += zsize;
  summary.files = manifest.files.size();
  summary.chunks = zsize_of.size();
  summary.download_from_previous = summary.download_size;
  if (summary.previous_build) {
    if (auto previous = read_manifest(o.root, o.channel, *summary.previous_build, o.platform)) {
      std::set<std::string> held;
      for (const auto& file : previous->manifest.files)
        for (const auto& chunk : file.chunks) held.insert(chunk.hash);
      for (const auto& [hash, zsize] : zsize_of)
        if (held.count(hash)) summary.download_from_previous -= zsize;
    }
  }

  // Patches from earlier builds of the channel, kept in file order.
  UPD_TRY(add_patches(o, in.feed, in.entries, threads, manifest, summary));

  format::Feed feed = in.feed.value_or(format::Feed{});
  summary.updater_version = !in.updater_version.empty()        ? in.updater_version
                            : !feed.updater.version.empty() ? feed.updater.version
                                                            : kNoUpdaterVersion;
  if (o.dry_run) return summary;

  // 4. Manifest and notes, under names no client asks for until the feed names them.
  UPD_TRY_ASSIGN(std::string manifest_text, manifest.to_json_pretty());
  UPD_TRY(write_signed(channel_dir / summary.manifest_name, manifest_text, o.signing_key));
  std::optional<std::string> notes_file;
  if (in.notes) {
    notes_file = notes_name(o.build);
    UPD_TRY_ASSIGN(std::string notes_text, format::release_notes_to_json(*in.notes));
    UPD_TRY(write_signed(channel_dir / *notes_file, notes_text, o.signing_key));
  }

  // 5. The build's number in the channel's permanent record, then the feed, last.
  UPD_TRY(record_build(o.root, o.channel, manifest, o.signing_key));
  UPD_TRY(trust_node_key(o.root, o.signing_key));
  feed.channel = o.channel;
  feed.platform = o.platform;
  set_latest(feed, manifest, manifest_text, notes_file, o.critical);
  if (o.rollout_percent) feed.latest->rollout_percent = rollout_field(*o.rollout_percent);
  if (o.critical_since && (!feed.critical_since || *feed.critical_since < *o.critical_since))
    feed.critical_since = o.critical_since;
  feed.updater.version = summary.updater_version;
  UPD_TRY(apply_expiry(o.root, o.channel, feed, o.expires_in_days));
  UPD_TRY(write_feed(o.root, feed, o.signing_key));
  return summary;
}

}  // namespace upd::publisher
