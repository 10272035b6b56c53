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

namespace detail {
// Gear steps over the byte pairs [2i, 2i + 1] for i up to `end`: the first byte of a
// pair enters with the shifted table and is tested with the shifted mask, the second
// with the plain ones. Returns the cut position, or 0 when none was found (a cut
// is never at 0 here, since scanning starts past the minimum size).
template <std::uint64_t kFirstMask, std::uint64_t kSecondMask, class ByteAt>
std::size_t gear_scan(std::size_t& i, std::size_t end, std::uint64_t& hash, const ByteAt& byte_at) {
  const std::uint64_t* gear = kGear.data();
  const std::uint64_t* gear_shifted = kGearShifted.data();
  for (; i < end; ++i) {
    const std::size_t a = 2 * i;
    hash = (hash << 2) + gear_shifted[byte_at(a)];
    if ((hash & kFirstMask) == 0) return a;
    hash += gear[byte_at(a + 1)];
    if ((hash & kSecondMask) == 0) return a + 1;
  }
  return 0;
}
}  // namespace detail

// The length of the first chunk of `remaining` bytes, where byte k is `byte_at(k)`
// (k < min(remaining, kMaxChunkSize)). The bytes are taken in pairs: two gear steps
// per loop turn, the hash moving by two bits per pair, which halves the loop
// overhead of the byte-at-a-time form. Never reads beyond kMaxChunkSize bytes.
// Returns `remaining` when it is at most kMinChunkSize; otherwise a value in
// [kMinChunkSize, min(remaining, kMaxChunkSize)].
template <class ByteAt>
std::size_t fastcdc_cut_with(std::size_t remaining, ByteAt byte_at) {
  if (remaining <= kMinChunkSize) return remaining;
  const std::size_t limit = remaining < kMaxChunkSize ? remaining : kMaxChunkSize;
  const std::size_t center = remaining < kAvgChunkSize ? remaining : kAvgChunkSize;
  std::uint64_t hash = 0;
  std::size_t i = kMinChunkSize / 2;
  if (auto cut = detail::gear_scan<kMaskSmallShifted, kMaskSmall>(i, center / 2, hash, byte_at)) return cut;
  if (auto cut = detail::gear_scan<kMaskLargeShifted, kMaskLarge>(i, limit / 2, hash, byte_at)) return cut;
  return limit;
}

// The length of the first chunk of `data` (a contiguous buffer).
std::size_t fastcdc_cut(std::string_view data);

}  // namespace upd::format
