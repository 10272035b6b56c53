#include "format/chunk_codec.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "format/blake3_hash.h"

namespace upd::format {
namespace {

std::string compressed(std::string_view raw, int level = 3) {
  auto frame = compress_chunk(raw, level);
  EXPECT_TRUE(frame.has_value());
  return frame.value_or("");
}

// A frame as a streaming writer makes it: no content size in the header, and a
// large declared window, as a hostile node could send.
std::string streamed_frame(std::string_view raw) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, 27);
  std::string out(ZSTD_compressBound(raw.size()) + 64, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{raw.data(), raw.size(), 0};
  const std::size_t left = ZSTD_compressStream2(ctx, &output, &input, ZSTD_e_end);
  EXPECT_EQ(left, 0u);
  ZSTD_freeCCtx(ctx);
  out.resize(output.pos);
  return out;
}

// A frame whose header declares `declared` bytes of content while it holds `raw`.
// Kept below 256 bytes so the size sits in the single byte after the descriptor.
std::string frame_declaring(std::string_view raw, unsigned char declared) {
  std::string frame = compressed(raw, 1);
  EXPECT_LT(raw.size(), 256u);
  EXPECT_EQ(static_cast<unsigned char>(frame[4]), 0x20);  // single segment, one-byte content size
  frame[5] = static_cast<char>(declared);
  return frame;
}

std::string repeated(const std::string& frame, std::size_t times) {
  std::string out;
  out.reserve(frame.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += frame;
  return out;
}

std::string skippable_frame() {
  // Magic 0x184D2A50 (little-endian), 4-byte length, payload.
  return std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00" "abc", 11);
}

TEST(ChunkCodec, DecodesFramesOneAfterAnother) {
  const std::string a(300000, 'a');
  const std::string b = "tail bytes";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"empty input", "", ""},
      {"one frame", compressed(a), a},
      {"two frames", compressed(a) + compressed(b, 19), a + b},
      {"frame without content size", streamed_frame(b), b},
      {"skippable frame between", compressed(a) + skippable_frame() + compressed(b), a + b},
      {"exactly the maximum", compressed(std::string(kMaxChunkSize, 'x')), std::string(kMaxChunkSize, 'x')},
      {"20000 empty frames, then content", repeated(compressed(""), 20000) + compressed(b), b},
      {"20000 empty frames without content size, then content", repeated(streamed_frame(""), 20000) + streamed_frame(b),
       b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decompress_chunk(c.input);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(*out, c.expected);
    // The check of a chunk against its hash decodes the same, into the thread's
    // scratch space, one case after another.
    auto hash = decoded_chunk_hash(c.input);
    ASSERT_TRUE(hash.has_value()) << hash.error().message;
    EXPECT_EQ(*hash, blake3_hex(c.expected));
  }
}

TEST(ChunkCodec, ReportsTheDecoderMessage) {
  const std::string frame = compressed(std::string(100000, 'q') + "end");
  const std::string text = "a frame whose header lies about the length of its content";
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  } cases[] = {
      {"last byte cut off", frame.substr(0, frame.size() - 1), "incomplete frame"},
      {"header only", frame.substr(0, 3), "incomplete frame"},
      {"second frame cut off", frame + frame.substr(0, 10), "incomplete frame"},
      {"not zstd", "plain text, not a frame", "Unknown frame descriptor"},
      {"trailing garbage", frame + "zz", "Unknown frame descriptor"},
      // Damage, not a size past the cap: the content is far below it. Which of its
      // messages the decoder gives depends on the room it had for the frame.
      {"content longer than declared", frame_declaring(text, 10), "Destination buffer is too small"},
      {"content longer than declared after 3 MiB", compressed(std::string(3u << 20, 'x')) + frame_declaring(text, 10),
       "Data corruption detected"},
      {"content shorter than declared", frame_declaring(text, 200), "Data corruption detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decompress_chunk(c.input);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, c.message);
  }
}

TEST(ChunkCodec, StopsPastTheMaximumChunkSize) {
  // Small inputs that expand beyond the cap: declared sizes, undeclared sizes with a
  // huge window, and several frames that only together pass it.
  const std::string over(kMaxChunkSize + 1, '\0');
  const std::string big(64u << 20, '\0');
  const std::string three_mib(3u << 20, '\0');
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"declared one byte too many", compressed(over)},
      {"64 MiB frame without content size", streamed_frame(big)},
      {"two frames of 3 MiB", compressed(three_mib) + compressed(three_mib)},
      {"undeclared after declared", compressed(three_mib) + streamed_frame(three_mib)},
      {"many empty frames, then 65 frames of 64 KiB without content size",
       repeated(streamed_frame(""), 5000) + repeated(streamed_frame(std::string(64u << 10, '\0')), 65)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.input.size(), 100000u);
    auto out = decompress_chunk(c.input);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "decompressed size exceeds 4194304 bytes");
    auto hash = decoded_chunk_hash(c.input);
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().message, "decompressed size exceeds 4194304 bytes");
  }
}

TEST(ChunkCodec, CompressRejectsNothingAndRoundTrips) {
  for (int level : {1, 3, 19, -5}) {
    SCOPED_TRACE(level);
    const std::string raw = "some chunk content " + std::to_string(level);
    auto frame = compress_chunk(raw, level);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(ZSTD_getFrameContentSize(frame->data(), frame->size()), raw.size());
    EXPECT_EQ(decompress_chunk(*frame).value(), raw);
  }
}

// Decoders are reused across threads that come and go, as the download and apply
// workers do: every thread's results are right, and the process outlives them all.
TEST(ChunkCodec, DecodesOnThreadsThatComeAndGo) {
  const std::string raw(300000, 'q');
  const std::string frame = compressed(raw);
  const std::string streamed = streamed_frame(raw);
  const std::string want_hash = blake3_hex(raw);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    std::vector<int> right(4, 0);
    for (std::size_t i = 0; i < right.size(); ++i) {
      threads.emplace_back([&, i] {
        right[i] = decompress_chunk(frame).value_or("") == raw && decoded_chunk_hash(streamed).value_or("") == want_hash;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right, std::vector<int>(4, 1)) << "round " << round;
  }
}

}  // namespace
}  // namespace upd::format
