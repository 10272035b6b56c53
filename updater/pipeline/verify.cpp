#include "updater/pipeline/verify.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <unordered_map>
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
// per file; memory does not grow with file size), hashing and counting its bytes.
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

// Hashes listed files on all cores while the tree is still being listed: the listing
// hands each listed file it finds to the workers at once, and joins them when it is
// done. From then on the workers take the largest files first, so that no core is left
// hashing a large file alone at the end. The error of the earliest failing file in
// list order is kept: once a file fails, only the files before it are still hashed.
class DigestQueue {
 public:
  DigestQueue(const std::vector<format::FileEntry>& files, std::size_t workers)
      : files_(files), digests_(files.size()), error_index_(files.size()) {
    for (std::size_t i = 1; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;
  // A listing that failed leaves the queue unfinished: the workers stop without the rest.
  ~DigestQueue() {
    {
      std::lock_guard lock(mutex_);
      pending_.clear();
      listed_ = true;
    }
    ready_.notify_all();
    join();
  }

  void add(std::size_t index, fs::path path) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back({index, std::move(path)});
    }
    ready_.notify_one();
  }

  // No more files: this thread hashes too, until every file is done.
  Result<std::vector<FileDigest>> finish() {
    {
      std::lock_guard lock(mutex_);
      listed_ = true;
      std::stable_sort(pending_.begin(), pending_.end(), [&](const Pending& a, const Pending& b) {
        return files_[a.index].size < files_[b.index].size;  // taken from the back: largest first
      });
    }
    ready_.notify_all();
    work();
    join();
    if (first_error_) return tl::unexpected(std::move(*first_error_));
    return std::move(digests_);
  }

 private:
  struct Pending {
    std::size_t index;
    fs::path path;
  };

  void work() {
    std::string buffer(format::kHashReadBytes, '\0');
    for (;;) {
      Pending next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !pending_.empty() || listed_; });
        if (pending_.empty()) return;
        // While the listing runs, in the order found; afterwards, largest first.
        if (listed_) {
          next = std::move(pending_.back());
          pending_.pop_back();
        } else {
          next = std::move(pending_.front());
          pending_.pop_front();
        }
        if (next.index > error_index_) continue;
      }
      auto digest = digest_file(next.path, buffer);
      std::lock_guard lock(mutex_);
      if (digest) {
        digests_[next.index] = std::move(*digest);
      } else if (next.index < error_index_) {
        error_index_ = next.index;
        first_error_ = std::move(digest.error());
      }
    }
  }

  void join() {
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }

  const std::vector<format::FileEntry>& files_;
  std::mutex mutex_;  // guards everything below but threads_
  std::condition_variable ready_;
  std::deque<Pending> pending_;
  bool listed_ = false;
  std::vector<FileDigest> digests_;  // by index into files_
  std::size_t error_index_;
  std::optional<Error> first_error_;
  std::vector<std::thread> threads_;
};

// A worker more for every kBytesPerVerifyWorker of listed files: starting a thread
// costs more than hashing a small tree on the one already running.
std::size_t verify_workers(const std::vector<format::FileEntry>& files) {
  std::uint64_t total_bytes = 0;
  for (const auto& file : files) total_bytes += file.size;
  return std::min<std::size_t>({std::max<std::size_t>(1, files.size()),
                                std::max(1u, std::thread::hardware_concurrency()),
                                static_cast<std::size_t>(1 + total_bytes / kBytesPerVerifyWorker)});
}

struct Listing {
  std::vector<format::TreeEntry> files;    // regular files
  std::vector<format::TreeEntry> foreign;  // links, pipes, devices: listed, never entered
};

// Lists the tree below `dir` as the tree walk does, except that an entry that is
// neither a regular file nor a directory is recorded as foreign instead of ending the
// listing: an update replaces such entries, so verify reports them (a foreign entry
// at a listed path is corrupt, any other is extra) and repair replaces them too.
// `on_file` hears of each regular file as it is found.
Result<void> list_tree(const fs::path& dir, const fs::path& base, bool top, Listing& out,
                       const std::function<void(const format::TreeEntry&)>& on_file) {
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
      UPD_TRY(list_tree(full, base, false, out, on_file));
      continue;
    }
    std::string rel = full.lexically_relative(base).generic_string();
    if (!format::is_valid_utf8(rel)) return fail(fmt::format("non-utf8 path {}", path_text(full)));
    if (type != fs::file_type::regular) {
      out.foreign.push_back({std::move(rel), full});
      continue;
    }
    out.files.push_back({std::move(rel), full});
    on_file(out.files.back());
  }
  if (ec) return fail_with_context(fmt::format("read dir entry in {}", path_text(dir)), platform::os_error(ec.value()));
  return {};
}

}  // namespace

Result<VerifyFindings> find_problems(const format::Manifest& reference, const fs::path& install_dir) {
  std::unordered_map<std::string_view, std::size_t> by_path;  // listed path -> index in reference.files
  for (std::size_t i = 0; i < reference.files.size(); ++i) by_path.emplace(reference.files[i].path, i);
  std::vector<bool> on_disk(reference.files.size());
  Listing tree;
  DigestQueue digests(reference.files, verify_workers(reference.files));
  UPD_TRY(list_tree(install_dir, install_dir, true, tree, [&](const format::TreeEntry& entry) {
    const auto found = by_path.find(entry.rel);
    if (found == by_path.end()) return;
    on_disk[found->second] = true;
    digests.add(found->second, entry.full);
  }));
  UPD_TRY_ASSIGN(const auto digest_of, digests.finish());

  std::set<std::string_view> foreign;
  for (const auto& entry : tree.foreign) foreign.insert(entry.rel);
  VerifyFindings findings;
  std::set<std::string, platform::FileNameLess> listed;
  for (std::size_t i = 0; i < reference.files.size(); ++i) {
    const auto& file = reference.files[i];
    listed.insert(file.path);
    if (foreign.count(file.path)) findings.corrupt.push_back(file.path);
    else if (!on_disk[i]) findings.missing.push_back(file.path);
    else if (digest_of[i].size != file.size || digest_of[i].blake3 != file.blake3) findings.corrupt.push_back(file.path);
  }
  for (const auto& entry : tree.files)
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
