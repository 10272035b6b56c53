/*
 * Encodes bytes as padded base64 and decodes only the one canonical text for each byte string,
 * through a reverse table built at compile time from the alphabet.
 */
#include "format/base64.h"

#include <array>
#include <cstdint>

namespace upd::format {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

// Every byte outside the alphabet, '=' included, maps to kInvalid, so the decoder rejects it with
// one table lookup.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  for (auto& v : values) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, written as four 6-bit digits from the highest.
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // A tail of one byte gives two digits and "==", a tail of two gives three digits and "=": "M"
    // becomes "TQ==".
    const std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Padding is counted only at the end; an '=' anywhere else is looked up like a digit and fails
  // as kInvalid.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t pad_here = last ? padding : 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t digit = 0;
      // Padded positions add zero bits, so v keeps the same layout as a full group.
      if (k < 4 - pad_here) {
        digit = kValues[static_cast<unsigned char>(text[i + k])];
        if (digit == kInvalid) return std::nullopt;  // also catches a misplaced '='
      }
      v = v << 6 | digit;
    }
    // Bits below the last encoded byte must be zero for the text to be canonical.
    if (pad_here == 1 && (v & 0xff) != 0) return std::nullopt;
    if (pad_here == 2 && (v & 0xffff) != 0) return std::nullopt;
    // The group yields three bytes, or two with one '=', or one with two.
    out += static_cast<char>(v >> 16);
    if (pad_here < 2) out += static_cast<char>(v >> 8);
    if (pad_here < 1) out += static_cast<char>(v);
  }
  return out;
}

}  // namespace upd::format
