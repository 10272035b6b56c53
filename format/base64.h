// Standard base64 (alphabet with '+' and '/', '=' padding), as signature files use it.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace upd::format {

// Encodes with padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Decodes exactly one canonical encoding: the length is a multiple of 4, every
// character is from the alphabet, '=' appears only as the last one or two
// characters, and the bits that padding leaves unused are zero. Anything else,
// whitespace included, gives nothing. (Lenient decoders accept several texts for
// one byte string; a signature file has exactly one.)
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace upd::format
