#include "updater/pipeline/patches.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/node_files.h"
#include "format/patch_codec.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/memory.h"
#include "updater/base/log.h"
#include "updater/pipeline/assembly.h"
#include "updater/pipeline/download.h"

namespace upd::engine {
namespace {

// Files that share the stage's memory, and the one that needs it alone: once a file
// asks to be alone, no further file starts beside it, and it starts when those under
// way have ended.
class MemoryGate {
 public:
  class Shared {
   public:
    explicit Shared(MemoryGate& gate) : gate_(gate) {
      std::unique_lock lock(gate_.mutex_);
      gate_.changed_.wait(lock, [&] { return !gate_.alone_; });
      ++gate_.sharing_;
    }
    ~Shared() {
      const std::lock_guard lock(gate_.mutex_);
      --gate_.sharing_;
      gate_.changed_.notify_all();
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    MemoryGate& gate_;
  };

  class Alone {
   public:
    explicit Alone(MemoryGate& gate) : gate_(gate) {
      std::unique_lock lock(gate_.mutex_);
      gate_.changed_.wait(lock, [&] { return !gate_.alone_; });
      gate_.alone_ = true;
      gate_.changed_.wait(lock, [&] { return gate_.sharing_ == 0; });
    }
    ~Alone() {
      const std::lock_guard lock(gate_.mutex_);
      gate_.alone_ = false;
      gate_.changed_.notify_all();
    }
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;

   private:
    MemoryGate& gate_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t sharing_ = 0;
  bool alone_ = false;
};


using platform::path_text;

// The patch file's bytes once they are the signed size and hash; otherwise the
// reason they cannot be used (a fetch error included: chunks can still do the job).
Result<std::string> fetch_patch(NodeSet& nodes, const format::PatchRef& patch, const platform::HttpWatch* watch) {
  UPD_TRY_ASSIGN(auto body, nodes.fetch_optional(format::patch_path(patch.hash), kMaxBodyBytes, watch));
  if (!body) return fail("not on the node");
  if (body->size() != patch.size) return fail(fmt::format("size {} != signed {}", body->size(), patch.size));
  if (const std::string got = format::blake3_hex(*body); got != patch.hash)
    return fail(fmt::format("hash mismatch (got {})", got));
  return std::move(*body);
}

// The stored patch's bytes, when it is a regular file of the signed size and hash. A
// link, a pipe or anything else left in its place is refused, never followed or
// waited on.
Result<std::string> read_stored_patch(const std::filesystem::path& path, const format::PatchRef& patch) {
  auto damaged = [] { return fail("stored patch damaged"); };
  auto reader = platform::FileReader::open(path);
  if (!reader) return fail_with_context(fmt::format("open {}", path_text(path)), reader.error());
  UPD_TRY_ASSIGN(const std::uint64_t size, reader->size());
  if (size != patch.size) return damaged();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    UPD_TRY_ASSIGN(const std::size_t got, reader->read(bytes.data() + used, bytes.size() - used));
    if (got == 0) return damaged();
    used += got;
  }
  if (format::blake3_hex(bytes) != patch.hash) return damaged();
  return bytes;
}

}  // namespace

Result<std::uint64_t> download_patches(NodeSet& nodes, const format::ChunkStore& patch_store,
                                       std::vector<PlannedPatch>& patches, const DownloadOptions& options,
                                       std::uint64_t bytes_total) {
  if (patches.empty()) return 0;
  const std::size_t workers = std::min<std::size_t>(kMaxDownloadWorkers, patches.size());
  log_info(fmt::format("download: {} patches via {} thread(s)", patches.size(), workers));

  // Shared by the workers: `first_error` and `dropped` under `mutex`, the rest atomic.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> fetched{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::optional<Error> first_error;
  std::vector<bool> dropped(patches.size(), false);
  auto record = [&](Error error) {
    std::lock_guard lock(mutex);
    if (!first_error) first_error = std::move(error);
    failed = true;
  };

  auto work = [&] {
    ByteCount count_bytes(bytes_done, bytes_total, options);
    for (;;) {
      if (failed) return;
      if (options.cancel && options.cancel->load()) {
        record(Error{"download cancelled"});
        return;
      }
      const std::size_t index = next.fetch_add(1);
      if (index >= patches.size()) return;
      const PlannedPatch& planned = patches[index];
      if (!patch_store.contains(planned.patch.hash)) {
        auto body = fetch_patch(nodes, planned.patch, count_bytes.watch());
        if (!body && options.cancel && options.cancel->load()) {
          record(Error{"download cancelled"});
          return;
        } else if (!body) {
          log_warn(fmt::format("patch {} for {}: {}; building from chunks", planned.patch.hash, planned.path,
                               body.error().message));
          std::lock_guard lock(mutex);
          dropped[index] = true;
        } else if (auto stored = patch_store.put(planned.patch.hash, *body); !stored) {
          record(stored.error());
          return;
        } else {
          ++fetched;
        }
      }
      count_bytes.finish_item(planned.patch.size);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  for (auto& thread : threads) thread.join();
  if (first_error) return fail_with_context("download failed", std::move(*first_error));

  std::vector<PlannedPatch> kept;
  for (std::size_t i = 0; i < patches.size(); ++i)
    if (!dropped[i]) kept.push_back(std::move(patches[i]));
  patches = std::move(kept);
  return fetched.load();
}

Result<void> assemble_file_from_patch(const format::FileEntry& file, const std::filesystem::path& destination,
                                      const std::filesystem::path& temp, const PlannedPatch& planned,
                                      const format::ChunkStore& patch_store) {
  const format::PatchRef& patch = planned.patch;
  for (const auto& dir : {destination.parent_path(), temp.parent_path()})
    UPD_TRY_CONTEXT(platform::create_dirs(dir), fmt::format("create dir {}", path_text(dir)));
  // A private copy: the installed file can be truncated while the patch decodes from
  // it, and a mapping of the file itself would then fault instead of failing.
  auto reference = platform::MappedFile::open_read_copy(planned.reference, temp.parent_path());
  if (!reference) return fail_with_context(fmt::format("map {}", path_text(planned.reference)), reference.error());
  // The file may have changed since it was planned: its bytes count only as read now.
  const std::string_view old_bytes(reference->data(), reference->size());
  if (format::blake3_hex(old_bytes) != patch.from) return fail("the installed file changed since planning");

  UPD_TRY_ASSIGN(const auto patch_path, patch_store.path_of(patch.hash));
  UPD_TRY_ASSIGN(const std::string patch_bytes, read_stored_patch(patch_path, patch));

  auto built = [&]() -> Result<void> {
    auto out = platform::MappedFile::create_write(temp, file.size);
    if (!out) return fail_with_context(fmt::format("create {}", path_text(temp)), out.error());
    UPD_TRY(format::apply_patch(std::span<const char>(old_bytes.data(), old_bytes.size()),
                                std::span<const char>(patch_bytes.data(), patch_bytes.size()),
                                std::span<char>(out->mutable_data(), out->size())));
    const std::string got = format::blake3_hex(std::string_view(out->data(), out->size()));
    UPD_TRY_CONTEXT(out->sync_in_batch(), fmt::format("flush {}", path_text(temp)));
    UPD_TRY_CONTEXT(out->close(), fmt::format("flush {}", path_text(temp)));
    if (got != file.blake3)
      return fail(fmt::format("assemble {}: hash mismatch (got {}, manifest {})", file.path, got, file.blake3));
    UPD_TRY(set_installed_mode(file, temp));
    UPD_TRY_CONTEXT(platform::rename_replace(temp, destination),
                    fmt::format("rename {} -> {}", path_text(temp), path_text(destination)));
    return {};
  }();
  if (!built) warn_if_error(platform::remove_file(temp), "remove partial file");
  return built;
}

Result<void> assemble_files_with_patches(const std::vector<format::FileEntry>& files,
                                         const std::filesystem::path& staging_tree,
                                         const std::vector<PlannedPatch>& patches,
                                         const std::map<std::string, LocalSource>& local_sources,
                                         const format::ChunkStore& store, const format::ChunkStore& patch_store,
                                         NodeSet& nodes, PrewrittenFiles* prewritten) {
  ChunkSupply chunks(files, local_sources, store, nodes);
  // One patch at a time: each maps its reference and its output whole, so that is
  // what bounds the memory, while the files built from chunks go on beside it. A large
  // one is decoded alone, with the heap's free memory given back first: beside it,
  // the chunks and buffers of other files would take the run past its memory budget.
  std::mutex one_patch;
  MemoryGate gate;
  FlushQueue flushes;
  UPD_TRY(run_in_order(files.size(), [&](std::size_t i) -> Result<void> {
    const format::FileEntry& file = files[i];
    const auto destination = staging_tree / platform::path_from_text(file.path);
    const auto temp = partial_file(staging_tree, i);
    const auto planned = std::find_if(patches.begin(), patches.end(),
                                      [&](const PlannedPatch& p) { return p.path == file.path; });
    if (planned != patches.end()) {
      const auto reference_size = platform::regular_file_size(planned->reference);
      const bool large =
          !reference_size || !*reference_size || **reference_size + file.size > kLargePatchedFileBytes;
      auto built = [&] {
        if (large) {
          const MemoryGate::Alone alone(gate);
          chunks.drop_idle_buffers();
          platform::return_free_memory();
          return assemble_file_from_patch(file, destination, temp, *planned, patch_store);
        }
        const MemoryGate::Shared shared(gate);
        std::lock_guard lock(one_patch);
        return assemble_file_from_patch(file, destination, temp, *planned, patch_store);
      }();
      if (built) return {};
      log_warn(fmt::format("{}: patch failed ({}); building from chunks", file.path, built.error().message));
      if (auto path = patch_store.path_of(planned->patch.hash))
        warn_if_error(platform::remove_file(*path), "remove failed patch");
    }
    const MemoryGate::Shared shared(gate);
    return assemble_file(file, destination, temp, chunks, prewritten ? prewritten->take(i) : std::nullopt,
                         &flushes);
  }));
  UPD_TRY(flushes.finish());
  warn_if_error(platform::remove_dir_if_empty(partial_dir(staging_tree)), "remove partial folder");
  return {};
}

}  // namespace upd::engine
