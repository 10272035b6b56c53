#include "updater/pipeline/verify.h"

#include <algorithm>
#include <map>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/tree_walk.h"
#include "platform/file_names.h"
#include "format/utf8.h"
#include "platform/system_error.h"
#include "platform/files.h"
#include "updater/base/exit_codes.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"
#include "updater/net/release_fetch.h"
#include "updater/pipeline/update_check.h"
#include "updater/pipeline/update_run.h"

namespace upd::engine {
namespace {

namespace fs = std::filesystem;
using platform::path_text;

struct FileDigest {
  std::uint64_t size = 0;
  std::string blake3;
};

// Streams the file through `buffer` (one allocation for the whole pass, not one
// per file), hashing and counting its bytes.
Result<FileDigest> digest_file(const fs::path& path, std::string& buffer) {
  auto reader = platform::FileReader::open(path);
  if (!reader) return fail_with_context(fmt::format("open {}", path_text(path)), reader.error());
  format::Blake3Hasher hasher;
  FileDigest digest;
  for (;;) {
    auto got = reader->read(buffer.data(), buffer.size());
    if (!got) return fail_with_context(fmt::format("read {}", path_text(path)), got.error());
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
    digest.size += *got;
  }
  digest.blake3 = hasher.hex();
  return digest;
}

// Hashes every file on all cores. Workers claim the largest files first, so that
// no core is left hashing a large file alone at the end. The error of the earliest
// failing file in list order is returned: once a file fails, only the files before
// it are still hashed.
Result<std::vector<FileDigest>> digest_files(
    const std::vector<std::pair<const format::FileEntry*, const fs::path*>>& files) {
  std::vector<FileDigest> digests(files.size());
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].first->size > files[b].first->size; });
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_error_index{files.size()};
  std::mutex error_mutex;  // guards first_error
  std::optional<Error> first_error;
  auto work = [&] {
    std::string buffer(kVerifyBufferBytes, '\0');
    for (;;) {
      const std::size_t claimed = next.fetch_add(1);
      if (claimed >= order.size()) return;
      const std::size_t index = order[claimed];
      if (index > first_error_index.load()) continue;
      auto digest = digest_file(*files[index].second, buffer);
      if (!digest) {
        std::lock_guard lock(error_mutex);
        if (index < first_error_index.load()) {
          first_error_index = index;
          first_error = std::move(digest.error());
        }
        continue;
      }
      digests[index] = std::move(*digest);
    }
  };
  // A worker more for every kBytesPerVerifyWorker: starting a thread costs more than
  // hashing a small tree on the one already running.
  std::uint64_t total_bytes = 0;
  for (const auto& file : files) total_bytes += file.first->size;
  const std::size_t workers = std::min<std::size_t>(
      {files.size(), std::max(1u, std::thread::hardware_concurrency()),
       static_cast<std::size_t>(1 + total_bytes / kBytesPerVerifyWorker)});
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  if (first_error) return tl::unexpected(std::move(*first_error));
  return digests;
}

struct Listing {
  std::vector<format::TreeEntry> files;    // regular files
  std::vector<format::TreeEntry> foreign;  // links, pipes, devices: listed, never entered
};

// Lists the tree below `dir` as the tree walk does, except that an entry that is
// neither a regular file nor a directory is recorded as foreign instead of ending the
// listing: an update replaces such entries, so verify reports them (a foreign entry
// at a listed path is corrupt, any other is extra) and repair replaces them too.
Result<void> list_tree(const fs::path& dir, const fs::path& base, bool top, Listing& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail_with_context(fmt::format("read dir {}", path_text(dir)), platform::os_error(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail_with_context(fmt::format("read dir entry in {}", path_text(dir)), platform::os_error(ec.value()));
    const fs::path full = it->path();
    if (top && full.filename() == kWorkDirName) continue;
    const auto type = platform::listed_entry_type(*it, ec);
    if (ec) return fail_with_context(fmt::format("read dir entry in {}", path_text(dir)), platform::os_error(ec.value()));
    if (type == fs::file_type::directory) {
      UPD_TRY(list_tree(full, base, false, out));
      continue;
    }
    std::string rel = full.lexically_relative(base).generic_string();
    if (!format::is_valid_utf8(rel)) return fail(fmt::format("non-utf8 path {}", path_text(full)));
    (type == fs::file_type::regular ? out.files : out.foreign).push_back({std::move(rel), full});
  }
  if (ec) return fail_with_context(fmt::format("read dir entry in {}", path_text(dir)), platform::os_error(ec.value()));
  return {};
}

}  // namespace

Result<VerifyFindings> find_problems(const format::Manifest& reference, const fs::path& install_dir) {
  Listing tree;
  UPD_TRY(list_tree(install_dir, install_dir, true, tree));
  auto& listing = tree.files;
  std::sort(listing.begin(), listing.end(), [](const auto& a, const auto& b) { return a.rel < b.rel; });
  std::map<std::string_view, const fs::path*> on_disk;
  for (const auto& entry : listing) on_disk.emplace(entry.rel, &entry.full);
  std::set<std::string_view> foreign;
  for (const auto& entry : tree.foreign) foreign.insert(entry.rel);

  VerifyFindings findings;
  std::set<std::string, platform::FileNameLess> listed;
  std::vector<std::pair<const format::FileEntry*, const fs::path*>> present;
  for (const auto& file : reference.files) {
    listed.insert(file.path);
    if (foreign.count(file.path)) continue;  // corrupt, in manifest order below
    auto found = on_disk.find(file.path);
    if (found == on_disk.end()) {
      findings.missing.push_back(file.path);
      continue;
    }
    present.emplace_back(&file, found->second);
  }
  UPD_TRY_ASSIGN(const auto digests, digest_files(present));
  std::set<std::string_view> corrupt(foreign.begin(), foreign.end());
  for (std::size_t i = 0; i < present.size(); ++i)
    if (digests[i].size != present[i].first->size || digests[i].blake3 != present[i].first->blake3)
      corrupt.insert(present[i].first->path);
  for (const auto& file : reference.files)
    if (corrupt.count(file.path)) findings.corrupt.push_back(file.path);
  for (const auto& entry : listing)
    if (!listed.count(entry.rel)) findings.extra.push_back(entry.rel);
  for (const auto& entry : tree.foreign)
    if (!listed.count(entry.rel)) findings.extra.push_back(entry.rel);
  std::sort(findings.extra.begin(), findings.extra.end());
  return findings;
}

Result<int> verify_installation(const format::Manifest& reference, const fs::path& install_dir, NodeSet& nodes,
                                bool dry_run, const DownloadOptions& download,
                                const std::function<void(UpdateStage)>& on_stage,
                                const std::function<void(const VerifyFindings&)>& on_findings) {
  if (on_stage) on_stage(UpdateStage::Preparing);
  UPD_TRY_ASSIGN(auto findings, find_problems(reference, install_dir));
  if (on_findings) on_findings(findings);
  for (const auto& path : findings.missing) log_info(fmt::format("verify: missing {}", path));
  for (const auto& path : findings.corrupt) log_info(fmt::format("verify: corrupt {}", path));
  for (const auto& path : findings.extra) log_info(fmt::format("verify: extra {}", path));

  if (findings.total() == 0) {
    log_info(fmt::format("verify: OK, {} files match manifest build {}", reference.files.size(), reference.build));
    return kExitSuccess;
  }
  if (dry_run) {
    log_info(fmt::format("verify: {} problem(s) (dry-run, not fixing)", findings.total()));
    return kExitProblemsFound;
  }

  log_info(fmt::format("verify: fixing {} broken/missing, removing {} extra",
                       findings.missing.size() + findings.corrupt.size(), findings.extra.size()));
  // No installed manifest is trusted: every file on disk is hashed again, so intact
  // files stay and the intact chunks of damaged ones become local sources.
  UPD_TRY(run_update_stages(reference, install_dir, nullptr, &findings.extra, nodes, download, on_stage));
  for (const auto& path : findings.extra) log_info(fmt::format("verify: removed extra {}", path));
  log_info("verify: repair complete");
  return kExitSuccess;
}

Result<format::Manifest> latest_reference_manifest(NodeSet& nodes, std::string_view channel,
                                                   std::string_view platform, const std::vector<std::string>& keys) {
  UPD_TRY_ASSIGN(auto feed, fetch_feed(nodes, channel, platform, keys));
  if (!feed || !feed->latest) return fail("no releases to verify against");
  UPD_TRY_ASSIGN(auto manifest, fetch_manifest(nodes, channel, *feed->latest, platform, keys));
  UPD_TRY(check_manifest_installable(manifest, feed->latest->manifest));
  return manifest;
}

}  // namespace upd::engine
