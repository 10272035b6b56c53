// Building the new version of every changed file in the staging tree, byte for byte,
// from the chunk store, from files already on disk, or from the network, each file
// proven against its size and BLAKE3 hash before it appears under its staging name.
// Nothing in the installation itself is touched.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/chunk_store.h"
#include "format/lending_pool.h"
#include "format/records.h"
#include "platform/files.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/plan.h"
#include "updater/pipeline/run_in_order.h"

namespace upd::engine {

// Size of the write buffer; the only other memory is the chunk being written.
inline constexpr std::size_t kAssemblyBufferBytes = 1'048'576;

// Decoded chunks kept for the later files that need them again, at most this many
// bytes in all; a chunk that does not fit is decoded again when it is needed.
inline constexpr std::size_t kKeptChunkBytes = 8'388'608;

// A worker's chunk buffers are kept from file to file up to this size each; larger
// ones are given back after the file that needed them.
inline constexpr std::size_t kKeptBufferBytes = 2'097'152;

// Installed files never get write permission for the group or others, whatever
// mode the publisher's tree had.
inline constexpr std::uint32_t kInstalledModeMask = 0755;

// Gives the file at `path` the entry's permission bits masked with kInstalledModeMask;
// an entry from a system without permission bits (mode 0) keeps the default. Every way
// of building a file (from chunks, from a patch) ends with this.
// Error: "chmod {}: {}".
[[nodiscard]] Result<void> set_installed_mode(const format::FileEntry& file, const std::filesystem::path& path);

// The folder beside a staging tree that its files are written in before they take
// their names: "<staging_tree>.partial". A temporary name inside the tree could be the
// path of another file of the same release ("d/f" and "d/f.tmp"); a name here never is.
std::filesystem::path partial_dir(const std::filesystem::path& staging_tree);

// The temporary name of the `index`th file of a stage that builds into `staging_tree`:
// "<partial_dir>/<index>". The caller creates nothing; assembly creates the folder.
std::filesystem::path partial_file(const std::filesystem::path& staging_tree, std::size_t index);

// Builds one file at `destination`, a file of no staging tree (the updater's own new
// copy), writing "<destination>.tmp" and renaming it into place. Chunks come from the
// store if it holds them, else from their local source
// (re-hashed; a stale one logs "chunk {}: local source stale, downloading"), else from
// the network (stored, then read back from the store). A chunk the store holds but
// cannot return intact is removed from the store before the error is returned, so the
// next run fetches it again. On POSIX the file gets the entry's permission bits
// masked with kInstalledModeMask. The file is durable (platform::flush_batch) before this
// returns.
// Errors: "create dir {}: {}", "create {}: {}", store and fetch messages,
// "assemble {}: chunk {} size {} != manifest {}", "write {}: {}", "flush {}: {}",
// "assemble {}: hash mismatch (got {}, manifest {})", "rename {} -> {}: {}".
[[nodiscard]] Result<void> assemble_file(const format::FileEntry& file, const std::filesystem::path& destination,
                                         const std::map<std::string, LocalSource>& local_sources,
                                         const format::ChunkStore& store, NodeSet& nodes);

// The chunks of one assembly stage, for any number of threads at once: each chunk's
// bytes come from the store, else its local source, else the network, as
// assemble_file describes. A chunk that the stage's files use more than once is
// decoded once and kept (within kKeptChunkBytes) until its last use; a chunk missing
// from the store is sought by one thread at a time, so it is downloaded, and its
// stale local source reported, once.
class ChunkSupply {
 public:
  // The memory one worker reuses from chunk to chunk: the chunk file as read, the
  // chunk's bytes and the file's write buffer. It grows to the largest chunk the
  // worker meets and stays, so that a chunk costs no fresh memory (on POSIX a fresh
  // large block is new pages, each a fault to fill).
  struct Buffers {
    std::string compressed;
    std::string raw;
    std::string write;
  };

  // A set of Buffers lent for the lease's lifetime, and given back to the supply for
  // the next worker. The supply holds at most as many sets as were ever lent at once.
  using Lease = format::LendingPool<Buffers>::Lease;
  [[nodiscard]] Lease lend_buffers() { return Lease(buffers_); }

  // A chunk's bytes: in the caller's buffers (valid until their next use), or shared
  // with what the supply keeps for later uses (`kept` holds them then).
  struct Obtained {
    std::string_view bytes;
    std::shared_ptr<const std::string> kept;
  };

  ChunkSupply(std::span<const format::FileEntry> files, const std::map<std::string, LocalSource>& local_sources,
              const format::ChunkStore& store, NodeSet& nodes);
  ChunkSupply(const ChunkSupply&) = delete;
  ChunkSupply& operator=(const ChunkSupply&) = delete;

  [[nodiscard]] Result<Obtained> obtain(const format::ChunkRef& chunk, Buffers& buffers);

  // Frees the buffer sets no worker holds now; later leases make new ones.
  void drop_idle_buffers() { buffers_.drop_idle(); }

 private:
  // Gives up a buffer that grew past kKeptBufferBytes for a large chunk: the few
  // largest chunks come fresh, and the stage's memory stays near the chunks in use.
  static void keep_small_buffers(Buffers& buffers);

  Result<std::string_view> obtain_uncached(const format::ChunkRef& chunk, Buffers& buffers);

  struct Reuse {
    std::size_t uses_left = 0;
    std::shared_ptr<const std::string> bytes;  // once decoded, while it fits
  };
  const std::map<std::string, LocalSource>& local_sources_;
  const format::ChunkStore& store_;
  NodeSet& nodes_;
  std::mutex reuse_mutex_;  // guards reuse_ and kept_bytes_
  std::unordered_map<std::string, Reuse> reuse_;
  std::size_t kept_bytes_ = 0;
  std::array<std::mutex, 32> seek_mutexes_;  // by hash, for chunks not in the store
  format::LendingPool<Buffers> buffers_{keep_small_buffers};
};

// The partial files (partial_file) of a stage's files, written by the download while it
// runs: each chunk it fetches and checks goes at once to every place the files hold it,
// so assembly reads those bytes back instead of decoding the chunk a second time. A file
// is created (exclusively, as assembly creates it) when its first chunk arrives; at most
// kMaxPrewrittenFiles are, and the chunks of any further file are only stored, for
// assembly to decode as before.
//
// Thread-safety: deliver() from any number of threads at once; take() once no
// deliver() runs any more.
inline constexpr std::size_t kMaxPrewrittenFiles = 256;

class PrewrittenFiles {
 public:
  // A file with some of its chunks in place: written[k] for its k-th chunk.
  struct File {
    platform::FileWriter writer;
    std::vector<char> written;
  };

  // `files` (kept by reference: it must outlive this) and `staging_tree` as
  // assemble_files has them; `chunks`: the chunks the download fetches. A file for
  // which `eligible(index)` is false (one built from a patch) is left alone.
  PrewrittenFiles(std::span<const format::FileEntry> files, const std::vector<format::ChunkRef>& chunks,
                  std::filesystem::path staging_tree, const std::function<bool(std::size_t)>& eligible = {});
  PrewrittenFiles(const PrewrittenFiles&) = delete;
  PrewrittenFiles& operator=(const PrewrittenFiles&) = delete;

  // Writes the checked content of chunk `hash` to its places.
  // Errors: "create dir {}: {}", "create {}: {}", "write {}: {}".
  [[nodiscard]] Result<void> deliver(std::string_view hash, std::string_view bytes);

  // The index-th file, when a chunk reached it; it is the caller's from then on.
  std::optional<File> take(std::size_t index);

 private:
  struct Place {
    std::size_t file;
    std::size_t chunk;
    std::uint64_t offset;
  };
  std::span<const format::FileEntry> files_;
  std::filesystem::path staging_tree_;
  std::unordered_map<std::string, std::vector<Place>> places_;
  std::mutex mutex_;  // guards open_, opened_ and every File's `written`
  std::vector<std::unique_ptr<File>> open_;
  std::size_t opened_ = 0;
};

// Does the part of a flush batch that falls to each file of a stage (FileWriter::
// sync_in_batch, a flush of its own on Windows) and closes it, on kFlushThreads threads
// of their own: the flushes overlap each other and the building of the next files. A
// file takes its staging name before its flush has ended; nothing relies on a staged
// file before the stage's flush batch ends, after finish(), and a run that stops
// earlier leaves a staging tree that the next run clears.
//
// Thread-safety: add() from any number of threads at once; finish() once no add() runs.
inline constexpr std::size_t kFlushThreads = 4;
inline constexpr std::size_t kMaxQueuedFlushes = 64;

class FlushQueue {
 public:
  FlushQueue() = default;
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;
  ~FlushQueue();  // waits as finish() does, without reporting

  // Waits while kMaxQueuedFlushes files are queued already.
  void add(platform::FileWriter file, std::filesystem::path path);
  // Waits until every file added is flushed and closed. Error: "flush {path}: {}", of
  // the first failure met.
  [[nodiscard]] Result<void> finish();

 private:
  void work();
  std::mutex mutex_;  // guards everything below
  std::condition_variable ready_, room_;
  std::deque<std::pair<platform::FileWriter, std::filesystem::path>> queue_;
  std::vector<std::thread> threads_;
  bool closing_ = false;
  std::optional<Error> error_;
};

// assemble_file with the chunks of a shared supply, written at `temp` (created, and
// removed on failure) before it is renamed to `destination`, as one file of a flush
// batch (platform/files.h) that the caller ends. With `prewritten`, the file at `temp`
// is that one, and its chunks in place are read back instead of obtained. With
// `flushes`, the file's part of the batch is done there (the caller finishes it before
// the batch ends); without, before this returns.
[[nodiscard]] Result<void> assemble_file(const format::FileEntry& file, const std::filesystem::path& destination,
                                         const std::filesystem::path& temp, ChunkSupply& chunks,
                                         std::optional<PrewrittenFiles::File> prewritten = std::nullopt,
                                         FlushQueue* flushes = nullptr);

// assemble_file for each file into `staging_tree`/<path>, several at once with
// run_in_order; the files share one ChunkSupply. Each worker holds at most one chunk
// and one write buffer, so the stage's memory stays bounded (4 x (4 MiB chunk + its
// compressed file + 1 MiB)) whatever the number of cores. Files are written in
// partial_dir(staging_tree), which is removed again once it is empty. The first failure in list order is
// returned; files after it may have been built too. The files are part of a flush
// batch that flush_assembled ends: they are not durable before it. `prewritten`: what
// the download wrote of these files (in partial_dir(staging_tree)), if anything.
[[nodiscard]] Result<void> assemble_files(const std::vector<format::FileEntry>& files,
                                          const std::filesystem::path& staging_tree,
                                          const std::map<std::string, LocalSource>& local_sources,
                                          const format::ChunkStore& store, NodeSet& nodes,
                                          PrewrittenFiles* prewritten = nullptr);

// Ends the flush batch of an update run in one step (platform::flush_batch): the files
// assembled (or patched) into `staging_tree` are on the disk when it returns, and on
// POSIX the chunks and patches stored on the way too (on Windows each assembled file
// flushed itself, and chunks are not flushed: their content is checked whenever it is
// read). Nothing to do for no files. Error: "flush {staging_tree}: {}".
[[nodiscard]] Result<void> flush_assembled(const std::vector<format::FileEntry>& files,
                                           const std::filesystem::path& staging_tree);

}  // namespace upd::engine
