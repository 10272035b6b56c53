#include "format/node_files.h"

#include <fmt/format.h>

namespace upd::format {

std::string feed_file_name(std::string_view platform) { return fmt::format("feed-{}.json", platform); }

std::string feed_path(std::string_view channel, std::string_view platform) {
  return fmt::format("{}/{}", channel, feed_file_name(platform));
}

std::string manifest_name_for_build(std::uint64_t build, std::string_view platform) {
  return fmt::format("manifest-{}-{}.json", build, platform);
}

std::string notes_file_name(std::uint64_t build) { return fmt::format("notes-{}.json", build); }

std::string signature_path(std::string_view document_path) { return fmt::format("{}.sig", document_path); }

std::string chunk_path(std::string_view hash) { return fmt::format("chunks/{}/{}.zst", hash.substr(0, 2), hash); }

std::string patch_path(std::string_view hash) {
  return fmt::format("patches/{}/{}.zst", hash.substr(0, 2), hash);
}

}  // namespace upd::format
