// Reading, validating and writing a manifest of 5,000 files (two chunks each), the
// size of a large installation. Run from a Release build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/manifest.h"

namespace {

using namespace upd::format;

// With two chunks per entry, the manifest holds 10,000 chunk references.
constexpr int kFiles = 5000;

// Everything is derived from the index, so each run builds the same manifest. For i = 2 the path
// is "resources/dir2/sub2/file-2.bin", the chunk lengths are 1026 and 714, and the file size is
// their sum, 1740.
Manifest make_manifest() {
  Manifest m;
  m.build = 1042;
  m.version = "2.4.1";
  m.prefix = "quolatalk";
  m.platform = "win32-x64";
  m.electron = "28.1.0";
  m.created = "2026-12-01T10:00:00Z";
  for (int i = 0; i < kFiles; ++i) {
    FileEntry f;
    f.path = fmt::format("resources/dir{}/sub{}/file-{}.bin", i % 50, i % 7, i);
    f.blake3 = blake3_hex(f.path);
    f.mode = 0644;
    const std::uint64_t first = 1000 + static_cast<std::uint64_t>(i) * 13;
    const std::uint64_t second = 700 + static_cast<std::uint64_t>(i) * 7;
    f.chunks.push_back(ChunkRef{blake3_hex(f.path + "#0"), 0, first, first / 3});
    f.chunks.push_back(ChunkRef{blake3_hex(f.path + "#1"), first, second, second / 3});
    f.size = first + second;
    m.files.push_back(std::move(f));
  }
  return m;
}

// Built once on first use, so the cost of building it falls outside every timed loop.
const Manifest& manifest() {
  static const Manifest m = make_manifest();
  return m;
}

// The parsing benchmarks read the exact text the writer produces, made once and shared.
const std::string& manifest_text() {
  static const std::string text = *manifest().to_json_pretty();
  return text;
}

void BM_ParseManifest(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    // The name, build and platform passed here are the ones make_manifest used.
    auto m = parse_manifest(text, "manifest.json", 1042, "win32-x64");
    if (!m) state.SkipWithError(m.error().message.c_str());
    benchmark::DoNotOptimize(m);
  }
  // Both factors are widened to 64 bits before the multiplication.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMillisecond);

void BM_ReadOnly(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    // Only the JSON reading, without the name, build and platform that BM_ParseManifest passes.
    auto m = manifest_from_json(text);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

void BM_ValidateManifest(benchmark::State& state) {
  const Manifest& m = manifest();
  for (auto _ : state) {
    // Runs on the prebuilt manifest, so no parsing is timed here; reported in microseconds.
    auto ok = m.validate();
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ValidateManifest)->Unit(benchmark::kMicrosecond);

void BM_ManifestToJsonPretty(benchmark::State& state) {
  const Manifest& m = manifest();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = m.to_json_pretty();
    // The manifest never changes, so the size from the last iteration equals every iteration's
    // size, and multiplying it by the count gives the total bytes written.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ManifestToJsonPretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
