// Cost of cutting and hashing a local file, next to its parts measured alone:
//   ChunkLocalFile    chunk_local_file on a 256 MiB file (page cache warm)
//   ReadFile          reading that file through 1 MiB reads, nothing else
//   FastCdcCut        the pairwise cut over the same bytes in memory
//   GearByteAtATime   the same search one byte per step (for comparison)
//   Blake3            one BLAKE3 pass over the bytes
//   ChunkAndFileHash  the hashing chunk_local_file must do: each chunk and the whole file
//   DecodeChunk       decompress_chunk of one 1 MiB chunk file as the publisher writes it
//   DecodeEmptyFrames decompress_chunk of 20,000 empty frames without a content size (180 KB):
//                     costs what its input costs, not 20,000 times the 4 MiB cap
// Aim: ChunkLocalFile <= 1.1 x (FastCdcCut + ChunkAndFileHash), the reading aside.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/fastcdc.h"
#include "format/local_chunker.h"
#include "platform/files.h"

namespace {

using namespace upd::format;
constexpr std::size_t kFileSize = 256u << 20;

const std::string& data() {
  static const std::string bytes = [] {
    std::mt19937_64 random(2020);
    std::string out(kFileSize, '\0');
    for (std::size_t i = 0; i < out.size(); i += 8) {
      const std::uint64_t word = random();
      for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
    }
    return out;
  }();
  return bytes;
}

const std::filesystem::path& file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "upd-chunking-bench.bin";
    std::ofstream(p, std::ios::binary).write(data().data(), static_cast<std::streamsize>(data().size()));
    return p;
  }();
  return path;
}

std::vector<std::size_t> cut_sizes() {
  std::vector<std::size_t> sizes;
  std::string_view rest = data();
  while (!rest.empty()) {
    sizes.push_back(fastcdc_cut(rest));
    rest.remove_prefix(sizes.back());
  }
  return sizes;
}

void ChunkLocalFile(benchmark::State& state) {
  const auto& path = file();
  for (auto _ : state) {
    auto result = chunk_local_file(path);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ReadFile(benchmark::State& state) {
  const auto& path = file();
  std::vector<char> buffer(1u << 20);
  for (auto _ : state) {
    auto reader = upd::platform::FileReader::open(path).value();
    std::size_t total = 0;
    while (auto got = reader.read(buffer.data(), buffer.size()).value()) total += got;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void FastCdcCut(benchmark::State& state) {
  const std::string& bytes = data();
  for (auto _ : state) {
    std::string_view rest = bytes;
    std::size_t chunks = 0;
    while (!rest.empty()) {
      rest.remove_prefix(fastcdc_cut(rest));
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The classic normalised gear search: one byte per step, hash shifted by one bit.
std::size_t gear_cut_bytewise(const unsigned char* p, std::size_t remaining) {
  if (remaining <= kMinChunkSize) return remaining;
  const std::size_t limit = std::min(remaining, kMaxChunkSize);
  const std::size_t center = std::min(remaining, kAvgChunkSize);
  std::uint64_t hash = 0;
  std::size_t i = kMinChunkSize;
  for (; i < center; ++i) {
    hash = (hash << 1) + kGear[p[i]];
    if ((hash & kMaskSmall) == 0) return i;
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + kGear[p[i]];
    if ((hash & kMaskLarge) == 0) return i;
  }
  return limit;
}

void GearByteAtATime(benchmark::State& state) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data().data());
  for (auto _ : state) {
    std::size_t offset = 0, chunks = 0;
    while (offset < kFileSize) {
      offset += gear_cut_bytewise(bytes + offset, kFileSize - offset);
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void Blake3(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(blake3_hex(data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ChunkAndFileHash(benchmark::State& state) {
  const auto sizes = cut_sizes();
  const std::string_view bytes = data();
  for (auto _ : state) {
    Blake3Hasher whole;
    std::size_t offset = 0;
    for (std::size_t size : sizes) {
      Blake3Hasher chunk;
      chunk.update(bytes.substr(offset, size));
      whole.update(bytes.substr(offset, size));
      benchmark::DoNotOptimize(chunk.hex());
      offset += size;
    }
    benchmark::DoNotOptimize(whole.hex());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void DecodeChunk(benchmark::State& state) {
  const std::string frame = compress_chunk(std::string_view(data()).substr(0, 1u << 20), 19).value();
  for (auto _ : state) benchmark::DoNotOptimize(decompress_chunk(frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (1u << 20)));
}

void DecodeEmptyFrames(benchmark::State& state) {
  // Magic, a descriptor without content size, a 1 KiB window, one empty last raw block.
  const std::string frame("\x28\xb5\x2f\xfd\x00\x00\x01\x00\x00", 9);
  std::string frames;
  for (int i = 0; i < 20000; ++i) frames += frame;
  for (auto _ : state) {
    auto raw = decompress_chunk(frames);
    if (!raw || !raw->empty()) state.SkipWithError("20,000 empty frames must decode to nothing");
    benchmark::DoNotOptimize(raw);
  }
}

BENCHMARK(ChunkLocalFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FastCdcCut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GearByteAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Blake3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChunkAndFileHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeChunk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeEmptyFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
