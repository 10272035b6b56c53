// Ed25519 signing for the release tool: key pairs and detached signature files.
//
// Private keys travel as PKCS#8 PEM text ("-----BEGIN PRIVATE KEY-----"); public
// keys as 64 lower-case hexadecimal characters, the form the trusted key list and
// --pubkey take.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace upd::format {

struct SigningKeyPair {
  std::string private_key_pem;  // PKCS#8 PEM, unencrypted: keep it secret
  std::string public_key_hex;   // 64 lower-case hexadecimal characters
};

// A fresh key pair from the system's random source. Error: "generate key: {detail}".
[[nodiscard]] Result<SigningKeyPair> generate_signing_key();

// The public key that belongs to a PEM private key.
// Error: "read private key: not an Ed25519 private key in PEM form".
[[nodiscard]] Result<std::string> public_key_of(std::string_view private_key_pem);

// The signature file for `document`: base64 of the 64-byte signature and a line feed.
// Errors: the one of public_key_of, "sign: {detail}".
[[nodiscard]] Result<std::string> sign_document(std::string_view private_key_pem, std::string_view document);

}  // namespace upd::format
