#include "updater/ui/runtime/error_class.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "updater/base/i18n.h"
#include "updater/base/i18n_texts.h"

namespace upd::ui {

ErrorClass classify_error(std::string_view message) {
  std::string lower(message);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Group {
    std::vector<std::string_view> words;
    ErrorClass result;
  };
  const std::array<Group, 4> groups = {{
      {{"network", "connection", "dns", "timed out"}, ErrorClass::Network},
      {{"signature", "untrusted", "tampered"}, ErrorClass::Verification},
      {{"os error 112", "no space", "disk full"}, ErrorClass::DiskFull},
      {{"did not exit", "still running"}, ErrorClass::AppStillRunning},
  }};
  for (const Group& group : groups) {
    for (std::string_view word : group.words)
      if (lower.find(word) != std::string::npos) return group.result;
  }
  return ErrorClass::OtherFailure;
}

std::string error_message(ErrorClass error_class) {
  const auto index = static_cast<std::size_t>(error_class);
  if (index >= engine::texts::kErrorClass.size()) return std::string(engine::pick(engine::texts::kErrorClass[5]));
  return std::string(engine::pick(engine::texts::kErrorClass[index]));
}

}  // namespace upd::ui
