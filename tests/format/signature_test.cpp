#include "format/signature.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/base64.h"
#include "format/blake3_hash.h"
#include "format/sign.h"

namespace upd::format {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// RFC 8032, section 7.1, test 1 (empty message).
constexpr std::string_view kRfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kRfcSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

// A PKCS#8 PEM private key around a raw 32-byte Ed25519 seed.
std::string pem_from_seed(std::string_view seed_hex) {
  const std::string der = from_hex("302e020100300506032b657004220420") + from_hex(seed_hex);
  return "-----BEGIN PRIVATE KEY-----\n" + base64_encode(der) + "\n-----END PRIVATE KEY-----\n";
}

// The signature with L added to its S half: the same point equation, but S is no
// longer the canonical scalar.
std::string with_s_plus_order(const std::string& signature) {
  static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::string out = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(out[32 + i]) + order[i] + carry;
    out[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return out;
}

TEST(Base64, EncodesAndDecodesTheStandardForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\x00", 3), "+/8A"}};
  for (const auto& [raw, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_encode(raw), text);
    EXPECT_EQ(base64_decode_strict(text), raw);
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  for (std::string_view text : {"Zg", "Zg=", "Zm9vYg", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "====", "Zm=v", "Zm 9v",
                                "Zm9v\n", "Zm-_", "Zm9v====", "Zg\xc3\xa9="}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode_strict(text), std::nullopt);
  }
}

TEST(Signature, DecodesKeyTextsWithReasons) {
  const std::string good(kRfcPublic);
  const std::pair<std::string, std::string> cases[] = {
      {good.substr(0, 62) + "\xc3\xa9", "not ascii"},
      {good.substr(0, 63), "expected 64 hex chars, got 63"},
      {good + "0", "expected 64 hex chars, got 65"},
      {"", "expected 64 hex chars, got 0"},
      {good.substr(0, 10) + "g" + good.substr(11), "invalid hex at offset 10"},
      {good.substr(0, 63) + " ", "invalid hex at offset 62"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_public_key(text).error().message, reason);
  }
  EXPECT_EQ(decode_public_key(upper(good)).value(), decode_public_key(good).value());
}

TEST(Signature, SignsAndVerifiesTheRfcVector) {
  const std::string pem = pem_from_seed(kRfcSeed);
  EXPECT_EQ(public_key_of(pem).value(), kRfcPublic);
  const std::string signature_file = sign_document(pem, "").value();
  EXPECT_EQ(signature_file, base64_encode(from_hex(kRfcSignature)) + "\n");
  EXPECT_TRUE(verify_signature({std::string(kRfcPublic)}, "", signature_file));
}

class VerifyTest : public ::testing::Test {
 protected:
  SigningKeyPair first_ = generate_signing_key().value();
  SigningKeyPair second_ = generate_signing_key().value();
  const std::string document_ = R"({"schema":1,"channel":"stable"})";
  const std::string signature_file_ = sign_document(first_.private_key_pem, document_).value();
  const std::string raw_ = base64_decode_strict(signature_file_.substr(0, signature_file_.size() - 1)).value();
};

TEST_F(VerifyTest, AcceptsOnlyTheExactDocumentAndCanonicalSignatures) {
  const std::string& key = first_.public_key_hex;
  std::string changed = document_;
  changed[5] ^= 1;
  std::string flipped_r = raw_;
  flipped_r[0] ^= 1;
  std::string unpadded = base64_encode(raw_);
  unpadded.pop_back();
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::string document;
    std::string signature;
    bool verifies;
  } cases[] = {
      {"as signed, with its final line feed", {key}, document_, signature_file_, true},
      {"without line feed", {key}, document_, base64_encode(raw_), true},
      {"whitespace around", {key}, document_, " \t\r\n" + base64_encode(raw_) + "\r\n\n", true},
      {"upper-case key", {upper(key)}, document_, signature_file_, true},
      {"signed by the second key", {key, second_.public_key_hex}, document_,
       sign_document(second_.private_key_pem, document_).value(), true},
      {"malformed keys before a good one", {"", "xyz", key.substr(1), key}, document_, signature_file_, true},
      {"one byte of the document changed", {key}, changed, signature_file_, false},
      {"one byte of R changed", {key}, document_, base64_encode(flipped_r), false},
      {"S + L", {key}, document_, base64_encode(with_s_plus_order(raw_)), false},
      {"padding removed", {key}, document_, unpadded, false},
      {"63 bytes", {key}, document_, base64_encode(raw_.substr(0, 63)), false},
      {"65 bytes", {key}, document_, base64_encode(raw_ + "x"), false},
      {"whitespace inside", {key}, document_, signature_file_.substr(0, 40) + "\n" + signature_file_.substr(40), false},
      {"other key only", {second_.public_key_hex}, document_, signature_file_, false},
      {"no keys", {}, document_, signature_file_, false},
      {"empty signature", {key}, document_, "", false},
      {"arbitrary key bytes", {std::string(63, 'f') + "7"}, document_, signature_file_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_signature(c.keys, c.document, c.signature), c.verifies);
  }
}

TEST(Sign, RefusesKeysThatAreNotEd25519PrivateKeys) {
  const std::string message = "read private key: not an Ed25519 private key in PEM form";
  const std::string truncated = pem_from_seed(kRfcSeed).substr(0, 60);
  const std::string encrypted_header =
      "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAg=\n"
      "-----END ENCRYPTED PRIVATE KEY-----\n";
  for (const std::string& pem : {std::string(), std::string("not a key"), truncated, encrypted_header,
                                 std::string(kRfcPublic)}) {
    SCOPED_TRACE(pem);
    EXPECT_EQ(sign_document(pem, "doc").error().message, message);
    EXPECT_EQ(public_key_of(pem).error().message, message);
  }
}

TEST(Sign, GeneratesDistinctKeyPairsThatMatch) {
  const auto a = generate_signing_key().value();
  const auto b = generate_signing_key().value();
  EXPECT_NE(a.public_key_hex, b.public_key_hex);
  EXPECT_EQ(a.public_key_hex.size(), 64u);
  EXPECT_EQ(a.private_key_pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
  EXPECT_EQ(public_key_of(a.private_key_pem).value(), a.public_key_hex);
}

}  // namespace
}  // namespace upd::format
