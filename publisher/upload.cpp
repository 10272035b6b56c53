#include "publisher/upload.h"

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "publisher/node.h"

namespace upd::publisher {

std::vector<UploadPhase> upload_phases(const std::filesystem::path& root, const std::string& remote, bool dry_run) {
  const auto phase = [&](std::string name, std::string cache, std::vector<std::string> includes) {
    std::vector<std::string> args = {"copy", root.string(), remote, "--header-upload", "Cache-Control: " + cache};
    for (auto& include : includes) {
      args.push_back("--include");
      args.push_back(std::move(include));
    }
    if (dry_run) args.push_back("--dry-run");
    return UploadPhase{std::move(name), std::move(args)};
  };
  return {
      phase("chunks", "public, max-age=31536000, immutable", {"/chunks/**", "/patches/**"}),
      phase("manifests", "public, max-age=300",
            {"/*/manifest-*.json", "/*/manifest-*.json.sig", "/*/notes-*.json", "/*/notes-*.json.sig"}),
      phase("feeds", "public, max-age=60", {"/*/feed-*.json", "/*/feed-*.json.sig"}),
  };
}

std::filesystem::path find_rclone() {
  if (auto path = platform::get_env("PATH")) {
    std::string_view rest = *path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) {
        const auto candidate = std::filesystem::path(dir) / "rclone";
        if (platform::entry_exists(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return "/usr/bin/rclone";
}

Result<void> upload_node(const std::filesystem::path& root, const std::string& remote,
                         const std::filesystem::path& rclone, bool dry_run) {
  if (channels_of(root).empty()) return fail(fmt::format("{} holds no channel feeds", platform::path_text(root)));
  for (const auto& phase : upload_phases(root, remote, dry_run)) {
    platform::write_stdout(fmt::format("upload: {} ...\n", phase.name));
    auto code = platform::run_to_end(rclone, phase.arguments);
    if (!code) return fail_with_context(fmt::format("run {}", platform::path_text(rclone)), code.error());
    if (*code != 0) return fail(fmt::format("upload phase {}: rclone exited with {}", phase.name, *code));
  }
  return {};
}

}  // namespace upd::publisher
