#include "format/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "format/base64.h"

namespace upd::format {
namespace {

constexpr std::size_t kSignatureSize = 64;

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::uint8_t kGroupOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// S < L, comparing from the most significant byte. OpenSSL checks this too; doing it
// here keeps the rule independent of the library version.
bool is_canonical_scalar(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;  // equal to L
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim_whitespace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// OpenSSL's Ed25519 verifies exactly the cofactorless equation with R compared as
// bytes, and fails for a key that does not decode to a curve point.
bool ed25519_verify(const PublicKeyBytes& key, std::string_view document, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(document.data()), document.size()) == 1;
}

}  // namespace

Result<PublicKeyBytes> decode_public_key(std::string_view key_text) {
  for (char c : key_text) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail("not ascii");
  }
  if (key_text.size() != 64) return fail(fmt::format("expected 64 hex chars, got {}", key_text.size()));
  PublicKeyBytes key{};
  for (std::size_t i = 0; i < 64; i += 2) {
    const int high = hex_value(key_text[i]);
    const int low = hex_value(key_text[i + 1]);
    if (high < 0 || low < 0) return fail(fmt::format("invalid hex at offset {}", i));
    key[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

bool verify_signature(const std::vector<std::string>& keys, std::string_view document,
                      std::string_view signature_text) {
  // The signature does not depend on the key; decode it once, but let a bad one
  // fail every key rather than report anything.
  const std::optional<std::string> signature = base64_decode_strict(trim_whitespace(signature_text));
  const bool signature_ok = signature && signature->size() == kSignatureSize &&
                            is_canonical_scalar(reinterpret_cast<const std::uint8_t*>(signature->data()) + 32);
  if (!signature_ok) return false;
  for (const std::string& key_text : keys) {
    auto key = decode_public_key(key_text);
    if (key && ed25519_verify(*key, document, *signature)) return true;
  }
  return false;
}

}  // namespace upd::format
