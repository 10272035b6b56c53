// The release tool reads the updater's version from the bytes of whatever
// quolatalk-updater.exe a release tree holds: the scan must end with a verdict on any
// bytes, and a version it finds must be a version that stands behind the marker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "format/updater_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto version = upd::format::find_updater_version(bytes);
  if (!version) {
    if (version.error().message.empty()) std::abort();
    return 0;
  }
  if (!upd::format::is_updater_version(*version)) std::abort();
  const std::string found = std::string(UPD_UPDATER_VERSION_MARKER) + *version + '\0';
  if (bytes.find(found) == std::string_view::npos) std::abort();
  return 0;
}
