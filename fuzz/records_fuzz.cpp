// Feeds arbitrary bytes to the release-record readers. Beyond "no crash, no
// sanitizer report": every record that is accepted must be written back and read
// back equal, and a manifest's validation must not crash on whatever was accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/feed.h"
#include "format/manifest.h"
#include "format/release_notes.h"

using namespace upd::format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto feed = feed_from_json(bytes)) {
    auto text = feed_to_json(*feed);
    if (!text) std::abort();  // accepted texts are UTF-8
    auto back = feed_from_json(*text);
    if (!back || !(*back == *feed)) std::abort();
  }

  if (auto manifest = manifest_from_json(bytes)) {
    (void)manifest->validate();
    auto text = manifest->to_json_pretty();
    if (!text) std::abort();
    auto back = manifest_from_json(*text);
    if (!back || !(*back == *manifest)) std::abort();
    if (manifest->validate().has_value() != back->validate().has_value()) std::abort();
  }

  if (auto notes = parse_release_notes(bytes, "notes.json")) {
    auto text = release_notes_to_json(*notes);
    if (!text) std::abort();
    auto back = parse_release_notes(*text, "notes.json");
    if (!back || !(*back == *notes)) std::abort();
  }
  return 0;
}
