// Content-defined chunking: the FastCDC cut (2020 form, normalisation level 1), with
// the parameters the publisher uses, so that a local file is cut where the
// publisher cut it and its chunks can be found by hash.
//
// Thread-safety: pure functions over immutable tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/chunk_codec.h"

namespace upd::format {

inline constexpr std::size_t kMinChunkSize = 262144;
inline constexpr std::size_t kAvgChunkSize = 1048576;
// kMaxChunkSize (4 MiB) comes from chunk_codec.h: no chunk is ever larger.

// Masks tested before (small) and after (large) the average size; the shifted masks
// serve the first byte of each pair, whose gear value enters the hash shifted.
inline constexpr std::uint64_t kMaskSmall = 0x0000d91767537000;
inline constexpr std::uint64_t kMaskLarge = 0x0000d91707537000;
inline constexpr std::uint64_t kMaskSmallShifted = kMaskSmall << 1;
inline constexpr std::uint64_t kMaskLargeShifted = kMaskLarge << 1;

// Gear values by byte value, and each shifted left by one bit (fastcdc_gear.cpp).
extern const std::array<std::uint64_t, 256> kGear;
extern const std::array<std::uint64_t, 256> kGearShifted;

// The length of the first chunk of `data`: `data.size()` when that is at most
// kMinChunkSize, otherwise a value in [kMinChunkSize, min(data.size(), kMaxChunkSize)].
// Looks at no more than kMaxChunkSize bytes.
std::size_t fastcdc_cut(std::string_view data);

// The same for bytes that lie in two pieces, as in a ring buffer: bytes [0, split)
// are first[0 .. split) and bytes [split, remaining) are second[0 .. remaining - split).
// `second` is only read when the cut looks past `split`.
std::size_t fastcdc_cut_split(const unsigned char* first, std::size_t split, const unsigned char* second,
                              std::size_t remaining);

}  // namespace upd::format
