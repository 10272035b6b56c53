// Detached Ed25519 signatures over a document's exact bytes.
//
// Signature file: UTF-8 text holding the 64-byte signature (R then S) in standard
// base64 with padding (88 characters); whitespace around it is ignored.
// Trusted key: 64 hexadecimal characters (either case), the 32-byte public key.
//
// Verification is plain Ed25519 (no prehash, no context), cofactorless:
// [S]B - [k]A must encode to exactly the bytes of R, with S a canonical scalar
// (below the group order L) and k = SHA-512(R || A || document) mod L.
//
// Thread-safety: pure functions; keys are decoded again at each call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::format {

using PublicKeyBytes = std::array<std::uint8_t, 32>;

// Decodes a trusted key text. Errors (never shown to users; a bad key simply never
// verifies): "not ascii", "expected 64 hex chars, got {length}",
// "invalid hex at offset {offset of the pair}".
[[nodiscard]] Result<PublicKeyBytes> decode_public_key(std::string_view key_text);

// True when at least one key, tried in order, verifies `signature_text` over
// `document`. A malformed key or signature text counts as not verifying; an empty
// key list gives false. Reports no reason.
bool verify_signature(const std::vector<std::string>& keys, std::string_view document,
                      std::string_view signature_text);

}  // namespace upd::format
