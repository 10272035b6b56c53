// Chunks for download and assembly tests: made from given bytes and published on a
// loopback test node exactly as the release tool does (zstd file under its hash).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/node_files.h"
#include "format/chunk_codec.h"
#include "format/records.h"
#include "tests/support/test_node.h"
#include "updater/net/nodes.h"

namespace upd::test {

struct ServedChunk {
  std::string raw;
  std::string compressed;
  format::ChunkRef ref;  // offset 0: callers placing it in a file set the offset
};

// Compresses `raw`, serves it on `node` (unless `serve` is false) and describes it.
inline ServedChunk serve_chunk(TestNode& node, std::string raw, bool serve = true) {
  ServedChunk chunk;
  auto compressed = format::compress_chunk(raw, 3);
  EXPECT_TRUE(compressed);
  chunk.compressed = *compressed;
  chunk.ref = format::ChunkRef{format::blake3_hex(raw), 0, raw.size(), chunk.compressed.size()};
  chunk.raw = std::move(raw);
  if (serve) node.put(format::chunk_path(chunk.ref.hash), chunk.compressed);
  return chunk;
}

// The manifest entry of a file made of `chunks` in this order.
inline format::FileEntry file_of(const std::string& path, const std::vector<ServedChunk>& chunks,
                                 std::uint32_t mode = 0644) {
  format::FileEntry file{path, 0, "", mode, {}};
  std::string content;
  for (const auto& chunk : chunks) {
    format::ChunkRef ref = chunk.ref;
    ref.offset = content.size();
    file.chunks.push_back(ref);
    content += chunk.raw;
  }
  file.size = content.size();
  file.blake3 = format::blake3_hex(content);
  return file;
}

}  // namespace upd::test
