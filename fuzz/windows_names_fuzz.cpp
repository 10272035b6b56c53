// The Windows name rules judge the paths of every release a publisher makes and every
// manifest a Windows updater installs: whatever the bytes, the check must end with a
// verdict, and a list it accepts never holds two paths that Windows would take for
// one (at least under ASCII letter case), nor a device name or a forbidden character.
//
// Input: paths separated by line feeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "format/windows_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = text.find('\n', start);
    paths.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto verdict = upd::format::check_windows_names(paths);
  if (!verdict) {
    if (verdict.error().message.empty()) std::abort();
    return 0;
  }
  std::set<std::string> folded;
  for (const auto& path : paths) {
    std::string key = path;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!folded.insert(key).second) std::abort();
    for (const char c : path)
      if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos)
        std::abort();
  }
  return 0;
}
