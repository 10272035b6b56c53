#include "format/chunk_store.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "platform/files.h"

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

Result<void> ChunkStore::put(std::string_view hash, std::string_view compressed) const {
  UPD_TRY_ASSIGN(const auto path, path_of(hash));
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return {};

  const auto dir = path.parent_path();
  UPD_TRY_CONTEXT(platform::create_dirs(dir), fmt::format("create dir {}", path_text(dir)));
  const auto temporary = dir / temporary_name(hash);
  if (auto written = platform::write_file(temporary, compressed, false); !written) {
    (void)platform::remove_file(temporary);
    return fail_with_context(fmt::format("write {}", path_text(temporary)), std::move(written).error());
  }
  if (auto renamed = platform::rename_replace(temporary, path); !renamed) {
    (void)platform::remove_file(temporary);
    if (std::filesystem::exists(path, ec)) return {};  // another writer stored it meanwhile
    return fail_with_context(fmt::format("rename {} -> {}", path_text(temporary), path_text(path)),
                             std::move(renamed).error());
  }
  return {};
}

Result<std::string> ChunkStore::get(std::string_view hash) const {
  UPD_TRY_ASSIGN(const auto path, path_of(hash));
  auto compressed = platform::read_file(path);
  if (!compressed)
    return fail_with_context(fmt::format("read chunk {}", path_text(path)), std::move(compressed).error());
  auto raw = decompress_chunk(*compressed);
  if (!raw) return fail_with_context(fmt::format("zstd decode chunk {}", hash), std::move(raw).error());
  if (auto got = blake3_hex(*raw); got != hash)
    return fail(fmt::format("chunk {}: content hash mismatch (got {}) — store corrupted", hash, got));
  return std::move(*raw);
}

}  // namespace upd::format
