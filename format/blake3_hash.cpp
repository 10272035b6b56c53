/*
 * Formats BLAKE3 digests as lower-case hexadecimal, two characters per byte with the high nibble
 * first.
 */
#include "format/blake3_hash.h"

namespace upd::format {

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0f];
  }
  return out;
}

std::string Blake3Hasher::hex() const {
  unsigned char digest[BLAKE3_OUT_LEN];
  // Finalizing reads the hasher's state without changing it, which lets hex() be const and lets
  // update() go on afterwards.
  blake3_hasher_finalize(&state_, digest, sizeof digest);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string blake3_hex(std::string_view bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.hex();
}

}  // namespace upd::format
