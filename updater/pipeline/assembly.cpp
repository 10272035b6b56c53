/*
 * Builds each staged file from its manifest chunks and proves it against the manifest's size and
 * BLAKE3 hash before renaming it into place. ChunkSupply finds each chunk's bytes in the store, a
 * local source or the network, and keeps chunks that several files share so they are decoded once.
 * HashingWriter writes those bytes in 1 MiB blocks and hashes them in file order, reading back
 * chunks the download already wrote through PrewrittenFiles. Finished writers go to a FlushQueue,
 * whose threads sync and close them while later files are built. assemble_files ties these
 * together and must call finish() before the stage's flush batch ends.
 */
#include "updater/pipeline/assembly.h"

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "platform/files.h"
#include "updater/base/log.h"

namespace upd::engine {
namespace {

using platform::path_text;

// The chunk's bytes from its local source, read into `out`; false when the source is stale.
bool read_local_source(const std::string& hash, const LocalSource& source, std::string& out) {
  auto reader = platform::FileReader::open(source.path);
  // A source that cannot be opened counts as stale like one whose bytes changed, so the caller
  // falls back to the network.
  if (!reader) return false;
  out.resize(source.size);
  auto got = reader->read_at(source.offset, out.data(), out.size());
  // A short read or a hash mismatch both count as stale.
  return got && *got == source.size && format::blake3_hex(out) == hash;
}

// The chunk's bytes from the store. A stored chunk that fails its check is removed,
// so that it counts as missing (and is fetched again) on the next run.
Result<std::string_view> read_stored(const format::ChunkStore& store, const std::string& hash,
                                     ChunkSupply::Buffers& buffers) {
  auto bytes = store.get_into(hash, buffers.compressed, buffers.raw);
  if (!bytes) {
    // The original read error is returned even when removing the file fails, which is only logged.
    if (auto path = store.path_of(hash)) warn_if_error(platform::remove_file(*path), "remove damaged chunk");
    return tl::unexpected(bytes.error());
  }
  return bytes;
}

// Writes in blocks of at least 1 MiB and hashes every byte on its way to the file.
// Small pieces collect in the buffer; whole blocks of a large piece (a chunk is up
// to 4 MiB) go to the file straight from the caller's bytes, without a copy. Bytes
// already in the file (written by the download) are read back and hashed in turn.
class HashingWriter {
 public:
  // `buffer`: the worker's write buffer, reused from file to file.
  HashingWriter(platform::FileWriter file, std::filesystem::path path, std::string& buffer)
      : file_(std::move(file)), path_(std::move(path)), buffer_(buffer) {
    buffer_.clear();
    buffer_.reserve(kAssemblyBufferBytes);
  }

  Result<void> write(std::string_view bytes) {
    // Every byte is hashed once, in the order it lands in the file, because all writes advance
    // position_ in sequence.
    hasher_.update(bytes);
    if (!buffer_.empty()) {
      // Example: 0.5 MiB buffered and 3 MiB arriving: 0.5 MiB fills the buffer, which is drained;
      // 2 MiB then go straight to the file and the last 0.5 MiB are buffered.
      const std::size_t take = std::min(bytes.size(), kAssemblyBufferBytes - buffer_.size());
      buffer_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (buffer_.size() == kAssemblyBufferBytes) UPD_TRY(drain("write"));
    }
    // Reached with a non-empty buffer only when `bytes` is already empty, since a buffer that did
    // not fill took everything; direct writes therefore never overtake buffered bytes.
    if (bytes.size() >= kAssemblyBufferBytes) {
      const std::size_t direct = bytes.size() - bytes.size() % kAssemblyBufferBytes;
      UPD_TRY(put(bytes.substr(0, direct), "write"));
      bytes.remove_prefix(direct);
    }
    buffer_.append(bytes);  // less than a block is left, and the buffer is empty if anything is
    return {};
  }

  // The next `size` bytes are in the file already: hashed as they are read back.
  Result<void> keep(std::uint64_t size) {
    // Draining first makes position_ the true end of what is written, so the read-back starts at
    // this chunk's offset.
    UPD_TRY(drain("write"));
    while (size > 0) {
      // buffer_ serves as scratch here, one block at a time, and is cleared afterwards so write()
      // finds it empty.
      buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kAssemblyBufferBytes)));
      auto got = file_.read_at(position_, buffer_.data(), buffer_.size());
      if (!got) return fail_with_context(fmt::format("read {}", path_text(path_)), got.error());
      // A short read means the partial file holds less than the manifest says this chunk occupies.
      if (*got != buffer_.size()) return fail(fmt::format("read {}: the file ends early", path_text(path_)));
      hasher_.update(buffer_);
      position_ += *got;
      size -= *got;
    }
    buffer_.clear();
    return {};
  }

  // Writes what is buffered and does the file's part of the stage's flush batch (in
  // `flushes` when given): the files are durable before the apply moves any of them
  // into the installation.
  Result<void> finish(FlushQueue* flushes) {
    // Buffered bytes must reach the file before it is handed to the queue, which only syncs and
    // closes it.
    UPD_TRY(drain("flush"));
    if (flushes) {
      flushes->add(std::move(file_), path_);
      return {};
    }
    UPD_TRY_CONTEXT(file_.sync_in_batch(), fmt::format("flush {}", path_text(path_)));
    UPD_TRY_CONTEXT(file_.close(), fmt::format("flush {}", path_text(path_)));
    return {};
  }

  std::string hex() const { return hasher_.hex(); }

 private:
  Result<void> put(std::string_view bytes, const char* action) {
    UPD_TRY_CONTEXT(file_.write_at(position_, bytes), fmt::format("{} {}", action, path_text(path_)));
    position_ += bytes.size();
    return {};
  }

  Result<void> drain(const char* action) {
    if (buffer_.empty()) return {};
    UPD_TRY(put(buffer_, action));
    buffer_.clear();
    return {};
  }

  platform::FileWriter file_;
  std::filesystem::path path_;
  // The worker's buffer; it must outlive this writer and is shared by no other writer at the same
  // time.
  std::string& buffer_;
  std::uint64_t position_ = 0;  // where the buffer's bytes go
  format::Blake3Hasher hasher_;
};

// Writes the file's chunks to `out`, proves the result and renames it into place.
// Takes the writer, so that it is closed whenever this returns: on Windows an open
// file cannot be removed.
// `in_place[k]`: the k-th chunk is in the file already (nothing: none is).
Result<void> build_file(const format::FileEntry& file, HashingWriter out, const std::filesystem::path& temp,
                        const std::filesystem::path& destination, ChunkSupply& chunks,
                        ChunkSupply::Buffers& buffers, const std::vector<char>& in_place, FlushQueue* flushes) {
  for (std::size_t k = 0; k < file.chunks.size(); ++k) {
    const auto& chunk = file.chunks[k];
    // A shorter or empty `in_place`, as for a freshly created file, marks the remaining chunks as
    // not written.
    if (k < in_place.size() && in_place[k]) {
      UPD_TRY(out.keep(chunk.size));
      continue;
    }
    // `got` holds the kept copy, if any, so its bytes stay valid through the write below.
    UPD_TRY_ASSIGN(const auto got, chunks.obtain(chunk, buffers));
    if (got.bytes.size() != chunk.size)
      return fail(ErrorKind::CorruptDownload, fmt::format("assemble {}: chunk {} size {} != manifest {}", file.path,
                                                          chunk.hash, got.bytes.size(), chunk.size));
    UPD_TRY(out.write(got.bytes));
  }
  // The hash is complete once finish() drains, even though the sync itself may still run on a
  // flush thread.
  UPD_TRY(out.finish(flushes));
  if (const std::string got = out.hex(); got != file.blake3)
    return fail(ErrorKind::CorruptDownload,
                fmt::format("assemble {}: hash mismatch (got {}, manifest {})", file.path, got, file.blake3));

  // The mode is set on the temporary name, so the file has its final permissions at the moment it
  // appears.
  UPD_TRY(set_installed_mode(file, temp));
  UPD_TRY_CONTEXT(platform::rename_replace(temp, destination),
                  fmt::format("rename {} -> {}", path_text(temp), path_text(destination)));
  return {};
}

// Ends the flush batch of the files assembled into `folder`.
Result<void> flush_staged(const std::filesystem::path& folder) {
  // The one call that makes every file built into `folder` durable.
  UPD_TRY_CONTEXT(platform::flush_batch(folder), fmt::format("flush {}", path_text(folder)));
  return {};
}

}  // namespace

ChunkSupply::ChunkSupply(std::span<const format::FileEntry> files,
                         const std::map<std::string, LocalSource>& local_sources, const format::ChunkStore& store,
                         NodeSet& nodes)
    : local_sources_(local_sources), store_(store), nodes_(nodes) {
  // Example: a hash used by three chunk places across the files gets uses_left 3; a hash used once
  // gets no entry and is never kept.
  std::unordered_map<std::string_view, std::size_t> uses;
  for (const auto& file : files)
    for (const auto& chunk : file.chunks) ++uses[chunk.hash];
  for (const auto& [hash, count] : uses)
    if (count > 1) reuse_.emplace(std::string(hash), Reuse{count, nullptr});
}

void ChunkSupply::keep_small_buffers(Buffers& buffers) {
  // Swapping with an empty string releases the capacity, which clear() would keep.
  for (std::string* buffer : {&buffers.compressed, &buffers.raw})
    if (buffer->capacity() > kKeptBufferBytes) std::string().swap(*buffer);
}

Result<ChunkSupply::Obtained> ChunkSupply::obtain(const format::ChunkRef& chunk, Buffers& buffers) {
  // Chunks used only once skip the cache entirely.
  const bool reused = [&] {
    std::lock_guard lock(reuse_mutex_);
    return reuse_.count(chunk.hash) > 0;
  }();
  if (!reused) {
    UPD_TRY_ASSIGN(const auto bytes, obtain_uncached(chunk, buffers));
    return Obtained{bytes, nullptr};
  }
  {
    std::lock_guard lock(reuse_mutex_);
    if (auto found = reuse_.find(chunk.hash); found != reuse_.end() && found->second.bytes) {
      auto kept = found->second.bytes;
      // The last use removes the entry and its byte count; the shared pointer returned still keeps
      // the bytes alive for this caller.
      if (--found->second.uses_left == 0) {
        kept_bytes_ -= kept->size();
        reuse_.erase(found);
      }
      return Obtained{*kept, kept};
    }
  }
  // Not decoded yet; another thread may be decoding the same chunk meanwhile, so the entry is
  // looked up again under the lock.
  UPD_TRY_ASSIGN(const auto bytes, obtain_uncached(chunk, buffers));
  std::lock_guard lock(reuse_mutex_);
  // The entry can be gone if other uses have counted it down already.
  if (auto found = reuse_.find(chunk.hash); found != reuse_.end()) {
    Reuse& reuse = found->second;
    // This use counts even when the chunk is not kept, so uses_left reaches zero at the last use
    // in either case.
    if (--reuse.uses_left == 0) {
      if (reuse.bytes) kept_bytes_ -= reuse.bytes->size();
      reuse_.erase(found);
    } else if (!reuse.bytes && kept_bytes_ + bytes.size() <= kKeptChunkBytes) {
      // A copy is needed because `bytes` lives in the worker's buffers, which the next chunk
      // overwrites.
      reuse.bytes = std::make_shared<const std::string>(bytes);
      kept_bytes_ += bytes.size();
      return Obtained{*reuse.bytes, reuse.bytes};
    }
  }
  return Obtained{bytes, nullptr};
}

Result<std::string_view> ChunkSupply::obtain_uncached(const format::ChunkRef& chunk, Buffers& buffers) {
  // The common case takes no seek lock at all.
  if (store_.contains(chunk.hash)) return read_stored(store_, chunk.hash, buffers);
  // One thread at a time per chunk from here: a second one finds the chunk stored.
  std::lock_guard lock(seek_mutexes_[std::hash<std::string>{}(chunk.hash) % seek_mutexes_.size()]);
  // Checked again: a thread that held this lock before may have stored the chunk meanwhile.
  if (store_.contains(chunk.hash)) return read_stored(store_, chunk.hash, buffers);
  if (auto source = local_sources_.find(chunk.hash); source != local_sources_.end()) {
    // Local bytes are returned from buffers.raw directly, not put in the store.
    if (read_local_source(chunk.hash, source->second, buffers.raw)) return std::string_view(buffers.raw);
    log_warn(fmt::format("chunk {}: local source stale, downloading", chunk.hash));
  }
  UPD_TRY_ASSIGN(std::string compressed, nodes_.fetch_chunk(chunk.hash, chunk.zsize));
  // The fetched data is stored and then read back, so it passes the same read path and checks as
  // any stored chunk.
  UPD_TRY(store_.put(chunk.hash, compressed));
  return read_stored(store_, chunk.hash, buffers);
}

// Waits for all pending flushes; an error found there is dropped.
FlushQueue::~FlushQueue() { (void)finish(); }

void FlushQueue::add(platform::FileWriter file, std::filesystem::path path) {
  std::unique_lock lock(mutex_);
  // Bounds the queue: a builder waits here while 64 files await their flush.
  room_.wait(lock, [&] { return queue_.size() < kMaxQueuedFlushes; });
  queue_.emplace_back(std::move(file), std::move(path));
  // Threads start lazily, one per queued file up to kFlushThreads: the first add starts one, and a
  // second add before it is taken starts another.
  if (threads_.size() < kFlushThreads && threads_.size() < queue_.size()) threads_.emplace_back([this] { work(); });
  ready_.notify_one();
}

void FlushQueue::work() {
  for (;;) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
    // A worker exits only when closing and the queue is empty, so finish() lets every queued file
    // be synced first.
    if (queue_.empty()) return;
    auto [file, path] = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    // The lock is released during the sync so other workers and add() can go on.
    lock.unlock();
    // The file is closed only after its sync succeeds.
    auto done = file.sync_in_batch().and_then([&] { return file.close(); });
    if (done) continue;
    lock.lock();
    // Only the first failure is kept; later ones are dropped.
    if (!error_) {
      error_ = std::move(done).error();
      error_->message = fmt::format("flush {}: {}", path_text(path), error_->message);
    }
  }
}

Result<void> FlushQueue::finish() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // Threads are moved out under the lock and joined outside it, since workers need the mutex to
    // exit.
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (auto& thread : threads) thread.join();
  std::lock_guard lock(mutex_);
  // Reset so the queue can be used again; a later add() starts new threads.
  closing_ = false;
  // The error is cleared, so the destructor's later call of finish() reports nothing twice.
  if (auto error = std::exchange(error_, std::nullopt)) return tl::unexpected(std::move(*error));
  return {};
}

PrewrittenFiles::PrewrittenFiles(std::span<const format::FileEntry> files, const std::vector<format::ChunkRef>& chunks,
                                 std::filesystem::path staging_tree,
                                 const std::function<bool(std::size_t)>& eligible)
    : files_(files), staging_tree_(std::move(staging_tree)), open_(files.size()) {
  // Only chunks the download fetches get places; others are skipped below.
  for (const auto& chunk : chunks) places_.emplace(chunk.hash, std::vector<Place>{});
  for (std::size_t i = 0; i < files.size(); ++i) {
    // An empty `eligible` makes every file eligible.
    if (eligible && !eligible(i)) continue;
    for (std::size_t k = 0; k < files[i].chunks.size(); ++k) {
      const auto& chunk = files[i].chunks[k];
      if (auto found = places_.find(chunk.hash); found != places_.end())
        found->second.push_back({i, k, chunk.offset});
    }
  }
}

Result<void> PrewrittenFiles::deliver(std::string_view hash, std::string_view bytes) {
  const auto found = places_.find(std::string(hash));
  // Chunks that are in no eligible place are ignored.
  if (found == places_.end()) return {};
  for (const Place& place : found->second) {
    File* file = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!open_[place.file]) {
        // The cap is reached: this place stays unwritten, and assembly obtains the chunk in the
        // usual way.
        if (opened_ == kMaxPrewrittenFiles) continue;
        const auto temp = partial_file(staging_tree_, place.file);
        // All partial files share one folder, so only the first creation makes it.
        if (opened_ == 0)
          UPD_TRY_CONTEXT(platform::create_dirs(temp.parent_path()),
                          fmt::format("create dir {}", path_text(temp.parent_path())));
        auto created = platform::FileWriter::create(temp);
        if (!created) return fail_with_context(fmt::format("create {}", path_text(temp)), created.error());
        open_[place.file] = std::make_unique<File>(
            File{std::move(*created), std::vector<char>(files_[place.file].chunks.size(), 0)});
        ++opened_;
      }
      file = open_[place.file].get();
    }
    // The write runs outside the lock; places in the same file have distinct offsets, and the File
    // stays put because take() runs only after deliveries end.
    UPD_TRY_CONTEXT(file->writer.write_at(place.offset, bytes),
                    fmt::format("write {}", path_text(partial_file(staging_tree_, place.file))));
    file->writer.start_writeback(place.offset, bytes.size());
    std::lock_guard lock(mutex_);
    // Marked only after a successful write; on failure the method returns with the flag still 0.
    file->written[place.chunk] = 1;
  }
  return {};
}

std::optional<PrewrittenFiles::File> PrewrittenFiles::take(std::size_t index) {
  std::lock_guard lock(mutex_);
  // No file means no chunk reached it, and assembly creates the file itself.
  if (index >= open_.size() || !open_[index]) return std::nullopt;
  File file = std::move(*open_[index]);
  // The slot is emptied, so a second take of the same index returns nothing.
  open_[index].reset();
  return file;
}

Result<void> set_installed_mode(const format::FileEntry& file, const std::filesystem::path& path) {
  // Manifests from a system without permission bits carry 0: keep the default then.
  if (file.mode & 0777)
    UPD_TRY_CONTEXT(platform::set_file_mode(path, file.mode & kInstalledModeMask),
                    fmt::format("chmod {}", path_text(path)));
  return {};
}

std::filesystem::path partial_dir(const std::filesystem::path& staging_tree) {
  std::filesystem::path dir = staging_tree;
  // Appends to the last name rather than adding a component: "/s/tree" becomes "/s/tree.partial".
  dir += ".partial";
  return dir;
}

std::filesystem::path partial_file(const std::filesystem::path& staging_tree, std::size_t index) {
  return partial_dir(staging_tree) / std::to_string(index);
}

Result<void> assemble_file(const format::FileEntry& file, const std::filesystem::path& destination,
                           const std::filesystem::path& temp, ChunkSupply& chunks,
                           std::optional<PrewrittenFiles::File> prewritten, FlushQueue* flushes) {
  // The temporary file's parent is the partial folder, which may not exist yet.
  for (const auto& dir : {destination.parent_path(), temp.parent_path()})
    UPD_TRY_CONTEXT(platform::create_dirs(dir), fmt::format("create dir {}", path_text(dir)));
  if (!prewritten) {
    auto created = platform::FileWriter::create(temp);
    if (!created) return fail_with_context(fmt::format("create {}", path_text(temp)), created.error());
    // An empty `written` makes build_file obtain every chunk.
    prewritten = PrewrittenFiles::File{std::move(*created), {}};
  }
  // The lease is held for the whole build and the buffers go back to the pool when it ends.
  const auto buffers = chunks.lend_buffers();
  auto built = build_file(file, HashingWriter(std::move(prewritten->writer), temp, buffers->write), temp, destination,
                          chunks, *buffers, prewritten->written, flushes);
  // A failed file never appears, under its name or the temporary one.
  if (!built) warn_if_error(platform::remove_file(temp), "remove partial file");
  return built;
}

Result<void> assemble_file(const format::FileEntry& file, const std::filesystem::path& destination,
                           const std::map<std::string, LocalSource>& local_sources, const format::ChunkStore& store,
                           NodeSet& nodes) {
  // A supply over this one file only, so chunks are reused only within it.
  ChunkSupply chunks(std::span<const format::FileEntry>(&file, 1), local_sources, store, nodes);
  std::filesystem::path temp = destination;
  temp += ".tmp";
  UPD_TRY(assemble_file(file, destination, temp, chunks));
  // Without a FlushQueue the file was synced and closed in build_file; the batch of its folder is
  // then ended here.
  return flush_staged(destination.parent_path());
}

Result<void> assemble_files(const std::vector<format::FileEntry>& files, const std::filesystem::path& staging_tree,
                            const std::map<std::string, LocalSource>& local_sources, const format::ChunkStore& store,
                            NodeSet& nodes, PrewrittenFiles* prewritten) {
  ChunkSupply chunks(files, local_sources, store, nodes);
  FlushQueue flushes;
  UPD_TRY(run_in_order(files.size(), [&](std::size_t i) {
    return assemble_file(files[i], staging_tree / platform::path_from_text(files[i].path),
                         partial_file(staging_tree, i), chunks,
                         prewritten ? prewritten->take(i) : std::nullopt, &flushes);
  }));
  // On an earlier failure this line is skipped, but the FlushQueue destructor still waits for
  // queued flushes.
  UPD_TRY(flushes.finish());
  // Failure to remove the folder is only logged.
  warn_if_error(platform::remove_dir_if_empty(partial_dir(staging_tree)), "remove partial folder");
  return {};
}

Result<void> flush_assembled(const std::vector<format::FileEntry>& files, const std::filesystem::path& staging_tree) {
  // For no files there is no batch to end.
  return files.empty() ? Result<void>{} : flush_staged(staging_tree);
}

}  // namespace upd::engine
