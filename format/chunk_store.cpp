#include "format/chunk_store.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace upd::format {
namespace {

using platform::path_text;

// Each writer gets its own temporary name, "<hash>.<tag>.zst.tmp": two threads (or
// processes) storing the same chunk must not write into one temporary file, or one
// could rename the other's half-written bytes into place.
std::string temporary_name(std::string_view hash) {
  static const std::uint64_t process_tag = std::random_device{}() * 0x9e3779b97f4a7c15ull ^ std::random_device{}();
  static std::atomic<std::uint64_t> counter{0};
  return fmt::format("{}.{:016x}-{}.zst.tmp", hash, process_tag, counter.fetch_add(1));
}

constexpr std::string_view kTemporarySuffix = ".zst.tmp";

bool is_hex_pair(const std::string& name) {
  return name.size() == 2 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::string error_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

// Keeps the first failure of a sweep that goes on past failures.
struct FirstError {
  std::optional<Error> error;
  void add(Error e) {
    if (!error) error = std::move(e);
  }
  void add_listing(const std::filesystem::path& dir, const std::error_code& ec) {
    add(Error{fmt::format("read dir {}: {}", path_text(dir), error_text(ec)), ec.value()});
  }
};

// Removes the temporary files in one store subfolder; true when nothing else is left in it.
bool sweep_subfolder(const std::filesystem::path& dir, FirstError& errors) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool empty = true;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = platform::path_text(it->path().filename());
    std::error_code status_ec;
    const bool temporary = name.ends_with(kTemporarySuffix) && it->symlink_status(status_ec).type() == fs::file_type::regular;
    if (!temporary) {
      empty = false;
      continue;
    }
    if (auto removed = platform::remove_file(it->path()); !removed) {
      empty = false;
      errors.add(Error{fmt::format("remove {}: {}", path_text(it->path()), removed.error().message),
                       removed.error().os_code});
    }
  }
  if (ec) {
    errors.add_listing(dir, ec);
    return false;
  }
  return empty;
}

// The store's two-character subfolders (real folders, never links).
std::vector<std::filesystem::path> store_subfolders(const std::filesystem::path& root, FirstError& errors) {
  namespace fs = std::filesystem;
  std::vector<fs::path> subfolders;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (is_hex_pair(platform::path_text(it->path().filename())) &&
        it->symlink_status(status_ec).type() == fs::file_type::directory)
      subfolders.push_back(it->path());
  }
  if (ec) errors.add_listing(root, ec);
  return subfolders;
}

}  // namespace

bool is_chunk_hash(std::string_view hash) {
  if (hash.size() != kHashHexLength) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<ChunkStore> ChunkStore::open(const std::filesystem::path& root) {
  UPD_TRY_CONTEXT(platform::create_dirs(root), fmt::format("create chunk store {}", path_text(root)));
  return ChunkStore(root);
}

Result<std::filesystem::path> ChunkStore::path_of(std::string_view hash) const {
  if (!is_chunk_hash(hash)) return fail(fmt::format("invalid chunk hash \"{}\"", hash));
  return root_ / std::string(hash.substr(0, 2)) / fmt::format("{}.zst", hash);
}

bool ChunkStore::contains(std::string_view hash) const {
  auto path = path_of(hash);
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::exists(*path, ec);
}

namespace {

// Moves a written temporary file to the chunk's name unless a chunk file is there.
Result<void> move_into_place(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  std::error_code ec;
  // Never replaces: a chunk file, once in place, is not changed, also when another
  // writer stored the same chunk meanwhile (that counts as success).
  auto renamed = platform::rename_no_replace(temporary, path);
  if (renamed && *renamed) return {};
  (void)platform::remove_file(temporary);
  if (renamed || std::filesystem::exists(path, ec)) return {};
  return fail_with_context(fmt::format("rename {} -> {}", path_text(temporary), path_text(path)),
                           std::move(renamed).error());
}

enum class Durability { Flushed, InBatch };

// Writes `compressed` under a temporary name beside the chunk file `path`, making its
// folder first; a failed write leaves no temporary file. Returns the temporary path.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& path, std::string_view hash,
                                              std::string_view compressed, Durability durability) {
  const auto dir = path.parent_path();
  UPD_TRY_CONTEXT(platform::create_dirs(dir), fmt::format("create dir {}", path_text(dir)));
  auto temporary = dir / temporary_name(hash);
  // A chunk of a batch is not flushed on its own: its content is checked against its
  // name whenever it is read, and a damaged chunk file is removed by its reader (the
  // assembly), so the next run fetches it again. The update run's one flush before
  // the moves writes it out with the staged files.
  auto written = platform::write_file(temporary, compressed, durability == Durability::Flushed);
  if (!written) {
    (void)platform::remove_file(temporary);
    return fail_with_context(fmt::format("write {}", path_text(temporary)), std::move(written).error());
  }
  return temporary;
}

}  // namespace

Result<void> ChunkStore::put(std::string_view hash, std::string_view compressed) const {
  UPD_TRY_ASSIGN(const auto path, path_of(hash));
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return {};

  // Flushed before the rename: a chunk file present under its name is trusted as
  // complete, also after a power loss.
  UPD_TRY_ASSIGN(const auto temporary, write_temporary(path, hash, compressed, Durability::Flushed));
  return move_into_place(temporary, path);
}

Result<void> ChunkStore::PutBatch::add(std::string_view hash, std::string_view compressed) {
  UPD_TRY_ASSIGN(auto path, store_.path_of(hash));
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return {};
  UPD_TRY_ASSIGN(auto temporary, write_temporary(path, hash, compressed, Durability::InBatch));
  std::lock_guard lock(mutex_);
  pending_.push_back({std::move(temporary), std::move(path)});
  return {};
}

Result<void> ChunkStore::PutBatch::commit() {
  std::vector<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  if (pending.empty()) return {};
  FirstError errors;
  for (const auto& chunk : pending)
    if (auto moved = move_into_place(chunk.temporary, chunk.path); !moved) errors.add(std::move(moved).error());
  if (errors.error) return tl::unexpected(std::move(*errors.error));
  return {};
}

Result<std::vector<std::string>> ChunkStore::stored_hashes() const {
  namespace fs = std::filesystem;
  FirstError errors;
  std::vector<std::string> hashes;
  for (const auto& dir : store_subfolders(root_, errors)) {
    const std::string pair = platform::path_text(dir.filename());
    std::error_code ec;
    fs::directory_iterator file(dir, ec);
    for (; !ec && file != fs::directory_iterator(); file.increment(ec)) {
      std::string name = platform::path_text(file->path().filename());
      if (!name.ends_with(".zst")) continue;
      name.resize(name.size() - 4);
      if (is_chunk_hash(name) && name.starts_with(pair)) hashes.push_back(std::move(name));
    }
    if (ec) errors.add_listing(dir, ec);
  }
  if (errors.error) return tl::unexpected(std::move(*errors.error));
  return hashes;
}

Result<void> ChunkStore::remove_temporary_files() const {
  FirstError errors;
  for (const auto& dir : store_subfolders(root_, errors)) {
    if (!sweep_subfolder(dir, errors)) continue;
    if (auto removed = platform::remove_file(dir); !removed)
      errors.add(Error{fmt::format("remove {}: {}", path_text(dir), removed.error().message), removed.error().os_code});
  }
  if (errors.error) return tl::unexpected(std::move(*errors.error));
  return {};
}

Result<std::string_view> ChunkStore::get_into(std::string_view hash, std::string& compressed, std::string& raw) const {
  UPD_TRY_ASSIGN(const auto path, path_of(hash));
  if (auto read = platform::read_file_into(path, compressed); !read)
    return fail_with_context(fmt::format("read chunk {}", path_text(path)), std::move(read).error());
  auto bytes = decompress_chunk_into(compressed, raw);
  if (!bytes) return fail_with_context(fmt::format("zstd decode chunk {}", hash), std::move(bytes).error());
  if (auto got = blake3_hex(*bytes); got != hash)
    return fail(fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted", hash, got));
  return bytes;
}

Result<std::string> ChunkStore::get(std::string_view hash) const {
  std::string compressed;
  std::string raw;
  UPD_TRY(get_into(hash, compressed, raw));
  return raw;
}

}  // namespace upd::format
