// Cuts a file on disk into the publisher's chunks, so that chunks already present
// on this machine can be found by hash and reused instead of downloaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::format {

struct LocalChunk {
  std::string hash;          // BLAKE3 of the chunk's bytes, 64 lower-case hex characters
  std::uint64_t offset = 0;  // byte offset in the file
  std::uint64_t size = 0;
  bool operator==(const LocalChunk&) const = default;
};

struct LocalFileChunks {
  std::vector<LocalChunk> chunks;  // in file order; empty for an empty file
  std::string blake3;              // BLAKE3 of the whole file
  std::uint64_t size = 0;          // total length, the sum of the chunk sizes
  bool operator==(const LocalFileChunks&) const = default;
};

// Reads the file once, front to back, cutting it with fastcdc_cut and hashing each
// chunk and the whole file in the same pass. Memory stays at one 4 MiB buffer
// whatever the file size; the result equals cutting the whole file in memory.
// Errors: "open {path}: {system text}", "cdc: read source: I/O error: {system text}".
// Runs on the caller's thread and shares nothing.
[[nodiscard]] Result<LocalFileChunks> chunk_local_file(const std::filesystem::path& path);

}  // namespace upd::format
