// BLAKE3 (unkeyed, 32-byte output), written as 64 lower-case hexadecimal
// characters: the content hash that names chunks and checks whole files.
#pragma once

#include <string>
#include <string_view>

#include <blake3.h>

namespace upd::format {

inline constexpr std::size_t kHashHexLength = 64;

// Incremental hashing, for data that arrives in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher() { blake3_hasher_init(&state_); }
  void update(std::string_view bytes) { blake3_hasher_update(&state_, bytes.data(), bytes.size()); }
  // The hash of everything fed so far; the hasher may go on being fed.
  std::string hex() const;

 private:
  blake3_hasher state_;
};

std::string blake3_hex(std::string_view bytes);

// Lower-case hexadecimal text of raw bytes.
std::string to_hex(std::string_view bytes);

}  // namespace upd::format
