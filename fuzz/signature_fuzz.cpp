// Signature files, key texts and key lists are read from the network or from the
// build; none of them may crash the reader, and base64 must stay canonical.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/base64.h"
#include "format/signature.h"
#include "format/trust.h"

namespace {
const std::string kKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Exactly one text per byte string: whatever decodes must encode back to itself.
  if (auto decoded = upd::format::base64_decode_strict(text)) {
    if (upd::format::base64_encode(*decoded) != text) std::abort();
  }

  // The input as a signature over a fixed document, and split into document and
  // signature at the first line feed.
  (void)upd::format::verify_signature({kKey}, "document", text);
  const auto split = text.find('\n');
  if (split != std::string_view::npos)
    (void)upd::format::verify_signature({kKey, std::string(text.substr(0, 64))}, text.substr(split + 1),
                                        text.substr(0, split));

  for (const auto& key : upd::format::parse_key_list(text)) {
    if (key.size() != 64 || !upd::format::decode_public_key(key)) std::abort();
  }
  (void)upd::format::decode_public_key(text);
  return 0;
}
