// The local chunk store: a directory of chunk files, each named by the BLAKE3 hash
// of its uncompressed content and holding it Zstandard-compressed:
//   <root>/<first two hash characters>/<hash>.zst
// The presence of a chunk file is the only record that a chunk is stored: there is
// no index and no lock. A chunk file is written under a temporary name in the same
// directory (ending in ".zst.tmp") and renamed into place, so it is either absent or
// complete while the system runs; it is never changed afterwards. Only a chunk of a
// PutBatch (below) can be found damaged under its name after a power loss.
//
// Thread-safety: every member but remove_temporary_files may be called from any
// number of threads at once, also with the same hash. Removal is the owner's business (path_of + remove_file).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::format {

// True for a chunk hash as the system writes it: 64 lower-case hexadecimal characters.
bool is_chunk_hash(std::string_view hash);

class ChunkStore {
 public:
  // Creates the root directory and missing parents.
  // Error: "create chunk store {root}: {system text}".
  [[nodiscard]] static Result<ChunkStore> open(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }

  // <root>/<first two characters>/<hash>.zst. A text that is not a chunk hash (which
  // also keeps path pieces such as "../" out of the store) gives
  // "invalid chunk hash \"{hash}\"".
  [[nodiscard]] Result<std::filesystem::path> path_of(std::string_view hash) const;

  // True when the chunk file exists; false for a text that is not a chunk hash.
  bool contains(std::string_view hash) const;

  // Stores `compressed` as the chunk file without examining it (callers store only
  // chunks they have verified). Writes nothing and succeeds when the chunk file
  // already exists, even if `compressed` differs, also when it appears while this call
  // writes: an existing chunk file is never replaced. Creates the chunk's directory.
  // Errors: "create dir {}: {}", "write {temporary}: {}", "rename {temporary} -> {chunk}: {}".
  // A failure leaves no file under the chunk's name; the content reaches the disk
  // before the file takes that name.
  [[nodiscard]] Result<void> put(std::string_view hash, std::string_view compressed) const;

  // Chunks stored together, for many puts in a row (a download): each is written under
  // its temporary name at once, and all take their chunk names at commit(), without a
  // flush of their own: a chunk's content is checked against its name whenever it is
  // read, and a reader that finds a chunk file damaged (cut short by a power loss before
  // anything flushed it) removes it, so the next run fetches it again. The update run
  // makes them durable with the staged files, in one flush before its first move. A
  // batch that never commits leaves temporary files, which remove_temporary_files
  // clears. add() may be called from any number of threads at once.
  class PutBatch {
   public:
    explicit PutBatch(const ChunkStore& store) : store_(store) {}
    // put() without the flush and the rename. Errors: "create dir {}: {}",
    // "write {temporary}: {}".
    [[nodiscard]] Result<void> add(std::string_view hash, std::string_view compressed);
    // Renames every added chunk into place as put() does (never replacing). Goes on
    // past a failed rename and reports the first in the order of adding. Error:
    // "rename {temporary} -> {chunk}: {}".
    [[nodiscard]] Result<void> commit();

   private:
    struct Pending {
      std::filesystem::path temporary, path;
    };
    const ChunkStore& store_;
    std::mutex mutex_;  // guards pending_
    std::vector<Pending> pending_;
  };
  // Removes the temporary files that interrupted puts left ("<hash>.<tag>.zst.tmp" in the
  // store's two-character subfolders), then every such subfolder that is left empty.
  // Chunk files and anything else are left alone. Only for a store that no other
  // writer uses meanwhile (it would remove a running put's temporary file). Goes on
  // past a failure and reports the first: "read dir {}: {}", "remove {}: {}".
  [[nodiscard]] Result<void> remove_temporary_files() const;

  // The hashes of the chunk files the store holds, in no particular order (what a
  // caller that releases many chunks needs to look at, instead of every chunk it might
  // hold). Error: "read dir {}: {}".
  [[nodiscard]] Result<std::vector<std::string>> stored_hashes() const;
  // The chunk's uncompressed bytes, checked against the hash (not against a length).
  // Errors: "read chunk {path}: {}", "zstd decode chunk {hash}: {decoder message}",
  // "chunk {hash}: content hash mismatch (got {computed}) — store corrupted".
  // A damaged chunk file is left as it is.
  [[nodiscard]] Result<std::string> get(std::string_view hash) const;

  // get, with the chunk file read into `compressed` and decoded into `raw`, both
  // reused (a caller that reads many chunks touches no new memory for each). Returns
  // the bytes, which are all of `raw`.
  [[nodiscard]] Result<std::string_view> get_into(std::string_view hash, std::string& compressed,
                                                  std::string& raw) const;

 private:
  explicit ChunkStore(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace upd::format
