/*
 * Checks the content-defined chunker in two layers: the in-memory cut function against fixed
 * cases, size bounds and split buffers, and the file chunker against cutting the same bytes in
 * memory. Seeded noise makes every expected cut repeatable, and the helpers reduce both paths to
 * lists of chunk sizes so they can be compared directly. Error tests install a platform fault hook
 * that fails chosen operations; the fixture clears it after each test so no later test inherits
 * it.
 */
#include "format/local_chunker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/blake3_hash.h"
#include "format/fastcdc.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/support/temp_dir.h"

namespace upd::format {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same bytes. Each 64-bit draw fills up to eight bytes, lowest byte first;
// for size 10 the second draw fills only bytes 8 and 9 and its other six bytes are discarded.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
  }
  return out;
}

// Chunk sizes from cutting `data` in memory, one cut after another.
std::vector<std::uint64_t> cut_in_memory(std::string_view data) {
  std::vector<std::uint64_t> sizes;
  // Each cut consumes a prefix, so the loop ends only if fastcdc_cut returns at least one byte for
  // non-empty input, which the "one byte" case checks.
  while (!data.empty()) {
    const std::size_t n = fastcdc_cut(data);
    sizes.push_back(n);
    data.remove_prefix(n);
  }
  return sizes;
}

std::vector<std::uint64_t> sizes_of(const LocalFileChunks& file) {
  std::vector<std::uint64_t> out;
  for (const auto& c : file.chunks) out.push_back(c.size);
  return out;
}

TEST(FastCdc, GearTableIsThePublishersTable) {
  // Each table word is laid out lowest byte first, so the digest depends only on the values and
  // not on the host's byte order, and one hash pins all 256 entries.
  unsigned char words[256 * 8];
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t k = 0; k < 8; ++k) words[8 * i + k] = static_cast<unsigned char>(kGear[i] >> (8 * k));
  unsigned char digest[32];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(words, sizeof words, digest, &length, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(digest), length)),
            "91a3061015ae351cd3701852712bcd6aa4a1ce26c8a231d3969432b00f028f88");
  // The shifted table must equal each entry shifted left by one bit.
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(kGearShifted[i], kGear[i] << 1);
}

TEST(FastCdc, CutsWhereTheParametersSay) {
  const std::string noise = random_bytes(12u << 20, 1);
  // Inputs up to one byte past the minimum come back as a single chunk of their full length; 10
  // MiB of zeros is cut into 4194304 + 4194304 + 2097152 = 10485760 bytes.
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::uint64_t> sizes;
  } cases[] = {
      {"empty", "", {}},
      {"one byte", "x", {1}},
      {"under the minimum", noise.substr(0, kMinChunkSize - 1), {kMinChunkSize - 1}},
      {"exactly the minimum", noise.substr(0, kMinChunkSize), {kMinChunkSize}},
      {"one past the minimum", noise.substr(0, kMinChunkSize + 1), {kMinChunkSize + 1}},
      {"10 MiB of zeros", std::string(10u << 20, '\0'), {4194304, 4194304, 2097152}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_in_memory(c.data), c.sizes);
  }
}

TEST(FastCdc, ChunkSizesStayInBoundsOnNoise) {
  const std::string noise = random_bytes(24u << 20, 2);
  const auto sizes = cut_in_memory(noise);
  ASSERT_GT(sizes.size(), 10u);
  // The last chunk is skipped because it is whatever bytes remain and may be shorter than the
  // minimum.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    EXPECT_GE(sizes[i], kMinChunkSize);
    EXPECT_LE(sizes[i], kMaxChunkSize);
  }
  // Normalised chunking keeps most chunks near the average.
  const double mean = static_cast<double>(noise.size()) / static_cast<double>(sizes.size());
  EXPECT_GT(mean, 0.6 * kAvgChunkSize);
  EXPECT_LT(mean, 1.6 * kAvgChunkSize);
}

TEST(FastCdc, CutsTheSameWhereverTheBytesAreSplit) {
  // Split points around the scan's start, the average, the cut itself (odd and even,
  // so a byte pair may straddle the split) and the end of the look-ahead.
  for (std::uint64_t seed : {6, 7}) {
    const std::string data = random_bytes(5u << 20, seed);
    // The cut over the contiguous buffer is the reference that every split below must reproduce.
    const std::size_t cut = fastcdc_cut(data);
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, kMinChunkSize - 1, kMinChunkSize, kMinChunkSize + 1,
                              kAvgChunkSize + 1, cut - 2, cut - 1, cut, cut + 1, kMaxChunkSize - 1, kMaxChunkSize,
                              data.size()}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " split " << split);
      // Separate buffers, so reading the wrong piece cannot go unnoticed.
      const std::vector<unsigned char> first(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(split));
      const std::vector<unsigned char> second(data.begin() + static_cast<std::ptrdiff_t>(split), data.end());
      // The last argument is data.size(), the length of both pieces together, not the length of
      // the second piece.
      EXPECT_EQ(fastcdc_cut_split(first.data(), first.size(), second.data(), data.size()), cut);
    }
  }
}

class LocalChunkerTest : public ::testing::Test {
 protected:
  // Clears the fault hook after each test, so a hook set in one test cannot fail operations in the
  // next.
  void TearDown() override { platform::set_fault_hook(nullptr); }
  fs::path write(std::string_view name, std::string_view bytes) {
    test::write_text(dir_ / name, bytes);
    return dir_ / name;
  }
  test::TempDir dir_;
};

TEST_F(LocalChunkerTest, MatchesCuttingTheWholeFileInMemory) {
  // Sizes around the 4 MiB ring and its 1 MiB reads, noise with cuts at odd and even
  // offsets, and a zero run that forces maximum-size chunks across the ring's end.
  const std::string noise = random_bytes(40u << 20, 3);
  // mixed is 5000001 bytes of noise, so the zero run begins at an odd offset, followed by 9 MiB of
  // zeros and 3 MiB of noise taken from 7 MiB into the buffer.
  const std::string mixed = noise.substr(0, 5000001) + std::string(9u << 20, '\0') + noise.substr(7u << 20, 3u << 20);
  const std::string cases[] = {"", "abc", noise.substr(0, kMaxChunkSize), noise.substr(0, kMaxChunkSize + 1),
                               noise.substr(0, 1u << 20), noise, mixed};
  for (const auto& data : cases) {
    SCOPED_TRACE(data.size());
    // Every case writes to the same name, f.
    auto file = chunk_local_file(write("f", data));
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ(sizes_of(*file), cut_in_memory(data));
    EXPECT_EQ(file->size, data.size());
    EXPECT_EQ(file->blake3, blake3_hex(data));
    // Offsets must run on from 0 without gaps, and each chunk's hash must be BLAKE3 of exactly its
    // own bytes.
    std::uint64_t offset = 0;
    for (const auto& chunk : file->chunks) {
      EXPECT_EQ(chunk.offset, offset);
      EXPECT_EQ(chunk.hash, blake3_hex(std::string_view(data).substr(offset, chunk.size)));
      offset += chunk.size;
    }
  }
}

TEST_F(LocalChunkerTest, IsStableAndEditsStayLocal) {
  const std::string original = random_bytes(20u << 20, 4);
  std::string edited = original;
  // Two edits far apart: 20 bytes inserted at 8 MiB, and one byte flipped at 15 MiB of the already
  // shifted text.
  edited.insert(8u << 20, "a few inserted bytes");
  edited[15u << 20] ^= 0x5a;

  const auto first = chunk_local_file(write("a", original)).value();
  // Chunking the same file twice must give an equal result.
  EXPECT_EQ(chunk_local_file(dir_ / "a").value(), first);

  const auto second = chunk_local_file(write("b", edited)).value();
  std::vector<std::string> before, after;
  for (const auto& c : first.chunks) before.push_back(c.hash);
  for (const auto& c : second.chunks) after.push_back(c.hash);
  // Counts chunks whose hash appears nowhere in the original, whatever their position, so chunks
  // shifted by the insertion still count as unchanged.
  const auto changed = std::count_if(after.begin(), after.end(), [&](const std::string& h) {
    return std::find(before.begin(), before.end(), h) == before.end();
  });
  // Two edits touch at most two chunks each (the edited one and, rarely, its successor).
  EXPECT_GE(changed, 2);
  EXPECT_LE(changed, 4);
  // The first chunk lies before both edits and must match fully, offset included; the last keeps
  // its hash but its offset moves by the 20 inserted bytes, so only its hash is compared.
  EXPECT_EQ(second.chunks.front(), first.chunks.front());
  EXPECT_EQ(second.chunks.back().hash, first.chunks.back().hash);
}

TEST_F(LocalChunkerTest, ReportsOpenAndReadErrors) {
  const auto missing = dir_ / "missing";
  auto opened = chunk_local_file(missing);
  ASSERT_FALSE(opened.has_value());
  // The open error joins the path text and the OS text for code 2, the code this test expects the
  // platform to report for the missing file.
  EXPECT_EQ(opened.error().message, fmt::format("open {}: {}", platform::path_text(missing), platform::os_error_text(2)));

  const auto path = write("f", random_bytes(3u << 20, 5));
  int reads = 0;
  platform::set_fault_hook([&](std::string_view operation, const fs::path&) {
    // Only the second read fails, with code 5. Per the fixture's notes reads are 1 MiB each, so 3
    // MiB of data needs several and the failure lands after data has already been chunked.
    return operation == "read" && ++reads == 2 ? 5 : 0;  // fails in the middle of the file
  });
  auto read = chunk_local_file(path);
  ASSERT_FALSE(read.has_value());
  // The failure reaches the caller both as text and as the raw os_code.
  EXPECT_EQ(read.error().message, "cdc: read source: I/O error: " + platform::os_error_text(5));
  EXPECT_EQ(read.error().os_code, 5);
}

}  // namespace
}  // namespace upd::format
