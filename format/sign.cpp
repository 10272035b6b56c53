#include "format/sign.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include <fmt/format.h>

#include "format/base64.h"
#include "format/blake3_hash.h"

namespace upd::format {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// OpenSSL's reason for the last failure on this thread (and clears its queue).
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<Pkey> read_private_key(std::string_view pem) {
  // An encrypted key fails instead of asking for a passphrase on the terminal.
  auto no_passphrase = [](char*, int, int, void*) { return 0; };
  std::unique_ptr<BIO, BioDeleter> bio(
      pem.size() < (1u << 20) ? BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())) : nullptr);
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    return fail("read private key: not an Ed25519 private key in PEM form");
  return key;
}

Result<std::string> public_hex(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != sizeof raw)
    return fail(fmt::format("public key: {}", openssl_reason()));
  return to_hex(std::string_view(reinterpret_cast<const char*>(raw), size));
}

}  // namespace

Result<SigningKeyPair> generate_signing_key() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1)
    return fail(fmt::format("generate key: {}", openssl_reason()));
  Pkey key(generated);

  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail(fmt::format("generate key: {}", openssl_reason()));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  SigningKeyPair pair;
  pair.private_key_pem.assign(data, static_cast<std::size_t>(size));
  UPD_TRY_ASSIGN(pair.public_key_hex, public_hex(key.get()));
  return pair;
}

Result<std::string> public_key_of(std::string_view private_key_pem) {
  UPD_TRY_ASSIGN(const Pkey key, read_private_key(private_key_pem));
  return public_hex(key.get());
}

Result<std::string> sign_document(std::string_view private_key_pem, std::string_view document) {
  UPD_TRY_ASSIGN(const Pkey key, read_private_key(private_key_pem));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(document.data()),
                     document.size()) != 1 ||
      size != sizeof signature)
    return fail(fmt::format("sign: {}", openssl_reason()));
  return base64_encode(std::string_view(reinterpret_cast<const char*>(signature), size)) + "\n";
}

}  // namespace upd::format
