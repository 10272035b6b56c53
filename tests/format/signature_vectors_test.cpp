// One fixed table of Ed25519 verdicts that the Linux build and the Windows build both
// run, so that the two builds' signature libraries cannot drift apart: the RFC 8032
// vector, a non-canonical S, and keys and R values of small order, for which
// libraries differ (some refuse small-order points, the cofactorless equation alone
// accepts some of them).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/base64.h"
#include "format/signature.h"

namespace upd::format {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

const std::string kIdentity = "0100000000000000000000000000000000000000000000000000000000000000";
const std::string kOrder2 = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";   // (0, -1)
const std::string kOrder4 = "0000000000000000000000000000000000000000000000000000000000000080";   // (sqrt(-1), 0)
const std::string kOrder8 = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";
const std::string kNonCanonicalIdentity = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";  // y = p + 1
const std::string kZero = std::string(64, '0');
const std::string kOne = "01" + std::string(62, '0');
const std::string kRfcPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kRfcR = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155";
const std::string kRfcS = "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
// kRfcS + L, the same equation with a non-canonical scalar.
const std::string kRfcSPlusL = "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b";

struct Vector {
  const char* name;
  std::string key;
  std::string message;
  std::string r;
  std::string s;
  bool verifies;
};

TEST(SignatureVectors, BothBuildsGiveTheseVerdicts) {
  const Vector vectors[] = {
      {"RFC 8032 test 1", kRfcPublic, "", kRfcR, kRfcS, true},
      {"RFC 8032 test 1, S + L", kRfcPublic, "", kRfcR, kRfcSPlusL, false},
      {"RFC 8032 test 1, other message", kRfcPublic, "x", kRfcR, kRfcS, false},
      {"identity key, identity R, S = 0", kIdentity, "any document", kIdentity, kZero, true},
      {"identity key, identity R, S = 1", kIdentity, "any document", kIdentity, kOne, false},
      {"order-2 key, identity R, S = 0", kOrder2, "document a", kIdentity, kZero, true},
      {"order-4 key, identity R, S = 0", kOrder4, "document a", kIdentity, kZero, false},
      {"order-8 key, order-8 R, S = 0", kOrder8, "document a", kOrder8, kZero, false},
      {"non-canonical identity key", kNonCanonicalIdentity, "any document", kIdentity, kZero, true},
      {"RFC key, order-8 R, S = 0", kRfcPublic, "", kOrder8, kZero, false},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const std::string signature = base64_encode(from_hex(v.r + v.s));
    EXPECT_EQ(verify_signature({v.key}, v.message, signature), v.verifies);
  }
}

}  // namespace
}  // namespace upd::format
