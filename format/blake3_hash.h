// BLAKE3 (unkeyed, 32-byte output), written as 64 lower-case hexadecimal
// characters: the content hash that names chunks and checks whole files.
#pragma once

#include <string>
#include <string_view>

#include <blake3.h>

namespace upd::format {

inline constexpr std::size_t kHashHexLength = 64;

// A file read only to be hashed is read in pieces of this size: a piece stays in the
// core's cache between the read that copies it in and the hash that reads it. (On this
// machine's cores a 256 KiB read was copied past the cache, and hashing a 100 MB
// file through it took twice as long as through 64 KiB pieces.)
inline constexpr std::size_t kHashReadBytes = 65'536;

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
