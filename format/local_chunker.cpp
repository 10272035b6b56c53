#include "format/local_chunker.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "format/blake3_hash.h"
#include "format/fastcdc.h"
#include "platform/files.h"

namespace upd::format {
namespace {

constexpr std::size_t kReadBlock = 1u << 20;

// The file's bytes pass through one ring buffer of kMaxChunkSize bytes: reads fill
// the free part behind the data (at most kReadBlock per read), each cut looks at
// the data in place and each chunk is hashed in place, so no byte is copied after
// the read. A cut never looks further than kMaxChunkSize bytes ahead, which is why
// keeping the ring full before each cut gives the same cuts as the whole file.
class RingReader {
 public:
  static_assert((kMaxChunkSize & (kMaxChunkSize - 1)) == 0, "ring size must be a power of two");
  static constexpr std::size_t kCapacity = kMaxChunkSize;
  static constexpr std::uint64_t kMask = kCapacity - 1;

  explicit RingReader(platform::FileReader file)
      : file_(std::move(file)), ring_(new unsigned char[kCapacity]) {}

  // Reads until the ring is full or the file ends.
  [[nodiscard]] Result<void> refill() {
    while (!at_end_ && buffered() < kCapacity) {
      const std::size_t pos = tail_ & kMask;
      std::size_t want = kCapacity - pos;  // up to the end of the ring
      want = std::min(want, kCapacity - buffered());
      want = std::min(want, kReadBlock);
      UPD_TRY_ASSIGN(const std::size_t got, file_.read(reinterpret_cast<char*>(ring_.get() + pos), want));
      if (got == 0) at_end_ = true;
      tail_ += got;
    }
    return {};
  }

  std::size_t buffered() const { return static_cast<std::size_t>(tail_ - head_); }
  std::uint64_t consumed() const { return head_; }

  // The first chunk of the buffered bytes.
  std::size_t cut() const {
    const std::size_t start = head_ & kMask;
    const std::size_t split = std::min(buffered(), kCapacity - start);
    return fastcdc_cut_split(ring_.get() + start, split, ring_.get(), buffered());
  }

  // Hands the next `size` buffered bytes to `sink` (in one or two pieces) and drops them.
  template <class Sink>
  void consume(std::size_t size, Sink&& sink) {
    const std::size_t start = head_ & kMask;
    const std::size_t first = std::min(size, kCapacity - start);
    const char* ring = reinterpret_cast<const char*>(ring_.get());
    sink(std::string_view(ring + start, first));
    if (first < size) sink(std::string_view(ring, size - first));
    head_ += size;
  }

 private:
  platform::FileReader file_;
  std::unique_ptr<unsigned char[]> ring_;
  std::uint64_t head_ = 0;  // bytes of the file consumed
  std::uint64_t tail_ = 0;  // bytes of the file read
  bool at_end_ = false;
};

}  // namespace

Result<LocalFileChunks> chunk_local_file(const std::filesystem::path& path) {
  auto file = platform::FileReader::open(path);
  if (!file) return fail_with_context(fmt::format("open {}", platform::path_text(path)), std::move(file).error());
  RingReader reader(std::move(*file));

  LocalFileChunks out;
  Blake3Hasher whole_file;
  for (;;) {
    if (auto filled = reader.refill(); !filled) {
      Error error = std::move(filled).error();
      error.message = "cdc: read source: I/O error: " + error.message;
      return tl::unexpected(std::move(error));
    }
    if (reader.buffered() == 0) break;

    const std::size_t size = reader.cut();
    LocalChunk chunk{.hash = {}, .offset = reader.consumed(), .size = size};
    Blake3Hasher chunk_hash;
    reader.consume(size, [&](std::string_view piece) {
      chunk_hash.update(piece);
      whole_file.update(piece);
    });
    chunk.hash = chunk_hash.hex();
    out.chunks.push_back(std::move(chunk));
  }
  out.blake3 = whole_file.hex();
  out.size = reader.consumed();
  return out;
}

}  // namespace upd::format
