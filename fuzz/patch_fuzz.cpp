// Patch files come from update nodes: a frame must be refused cleanly when its header
// breaks the rules (one frame, the declared content size, a window no larger than the
// files need), and decoding must never read or write outside the reference and the
// output, whatever the bytes.
//
// Input: two bytes of output size (little-endian, up to 64 KiB), two bytes of
// reference size, the reference, then the patch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "format/patch_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t out_size = data[0] | (std::size_t{data[1]} << 8);
  std::size_t reference_size = data[2] | (std::size_t{data[3]} << 8);
  data += 4;
  size -= 4;
  if (reference_size > size) reference_size = size;
  // Separate buffers of exactly their size, so that the sanitizer sees any stray access.
  const std::vector<char> reference(data, data + reference_size);
  const std::vector<char> patch(data + reference_size, data + size);
  std::vector<char> out(out_size);
  auto applied = upd::format::apply_patch(reference, patch, out);
  if (!applied && applied.error().message.empty()) std::abort();

  // A patch the encoder makes from these bytes decodes back to them.
  const std::string_view target(patch.data(), patch.size());
  const std::string_view base(reference.data(), reference.size());
  if (auto made = upd::format::make_patch(base, target, 1)) {
    std::vector<char> back(target.size());
    if (!upd::format::apply_patch(reference, std::vector<char>(made->begin(), made->end()), back)) std::abort();
    if (std::string_view(back.data(), back.size()) != target) std::abort();
  }
  return 0;
}
