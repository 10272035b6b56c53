#include "format/fastcdc.h"

#include <algorithm>

namespace upd::format {
namespace {

// Gear steps over the byte pairs [2i, 2i + 1] for i up to `end`, byte k being
// byte_at(k). The bytes go in pairs, two gear steps per loop turn with the hash
// moving by two bits per pair: the first byte of a pair enters through the shifted
// table and is tested with the shifted mask, the second through the plain ones.
// This halves the loop overhead of the byte-at-a-time form for the same cuts.
// Returns the cut position, or 0 when none was found (a cut is never at 0 here,
// since scanning starts past the minimum size).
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

// gear_scan over two pieces: pairs wholly in the first piece, then the pair that
// straddles the split (only when it is odd), then pairs in the second piece. Each
// stretch indexes its piece directly, so the hot loops stay plain array walks.
template <std::uint64_t kFirstMask, std::uint64_t kSecondMask>
std::size_t split_scan(std::size_t& i, std::size_t end, std::uint64_t& hash, const unsigned char* first,
                       std::size_t split, const unsigned char* second) {
  const std::size_t pairs_in_first = split / 2;
  if (auto cut = gear_scan<kFirstMask, kSecondMask>(i, std::min(end, pairs_in_first), hash,
                                                    [first](std::size_t k) { return first[k]; }))
    return cut;
  if (split % 2 == 1 && i == pairs_in_first && i < end) {
    auto straddling = [=](std::size_t k) { return k < split ? first[k] : second[k - split]; };
    if (auto cut = gear_scan<kFirstMask, kSecondMask>(i, i + 1, hash, straddling)) return cut;
  }
  return gear_scan<kFirstMask, kSecondMask>(i, end, hash, [second, split](std::size_t k) { return second[k - split]; });
}

}  // namespace

std::size_t fastcdc_cut_split(const unsigned char* first, std::size_t split, const unsigned char* second,
                              std::size_t remaining) {
  if (remaining <= kMinChunkSize) return remaining;
  const std::size_t limit = std::min(remaining, kMaxChunkSize);
  const std::size_t center = std::min(remaining, kAvgChunkSize);
  std::uint64_t hash = 0;
  std::size_t i = kMinChunkSize / 2;
  if (auto cut = split_scan<kMaskSmallShifted, kMaskSmall>(i, center / 2, hash, first, split, second)) return cut;
  if (auto cut = split_scan<kMaskLargeShifted, kMaskLarge>(i, limit / 2, hash, first, split, second)) return cut;
  return limit;
}

std::size_t fastcdc_cut(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  return fastcdc_cut_split(bytes, data.size(), nullptr, data.size());
}

}  // namespace upd::format
