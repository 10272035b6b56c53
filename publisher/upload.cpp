#include "publisher/upload.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/supervised_child.h"
#include "publisher/inspect.h"
#include "publisher/node.h"
#include "publisher/programs.h"

namespace upd::publisher {

std::vector<UploadPhase> upload_phases(const std::filesystem::path& root, const std::string& remote, bool dry_run) {
  const auto phase = [&](std::string name, std::string cache, std::vector<std::string> includes, bool documents) {
    std::vector<std::string> filters;
    for (auto& include : includes) {
      filters.push_back("--include");
      filters.push_back(std::move(include));
    }
    // --fast-list: one recursive listing where the backend has one (S3 and its
    // kind), fewer requests than a listing per folder; other backends ignore it.
    std::vector<std::string> copy = {"copy", root.string(), remote, "--fast-list", "--header-upload",
                                     "Cache-Control: " + cache};
    if (documents) copy.push_back("--ignore-times");
    copy.insert(copy.end(), filters.begin(), filters.end());
    if (dry_run) copy.push_back("--dry-run");
    std::vector<std::string> check = {"check", root.string(), remote, "--fast-list", "--one-way",
                                      documents ? "--download" : "--size-only"};
    check.insert(check.end(), filters.begin(), filters.end());
    return UploadPhase{std::move(name), std::move(copy), std::move(check)};
  };
  return {
      phase("chunks", "public, max-age=31536000, immutable", {"/chunks/**", "/patches/**"}, false),
      phase("manifests", "public, max-age=300",
            {"/*/manifest-*.json", "/*/manifest-*.json.sig", "/*/notes-*.json", "/*/notes-*.json.sig"}, true),
      phase("feeds", "public, max-age=60", {"/*/feed-*.json", "/*/feed-*.json.sig"}, true),
  };
}

std::filesystem::path find_rclone() { return find_in_path("rclone").value_or("/usr/bin/rclone"); }

std::string printable_remote(std::string_view remote) {
  static constexpr std::string_view kSecretWords[] = {"pass", "secret", "key", "token", "auth", "credential",
                                                      "signature"};
  std::string out(remote);
  // "name=value" parameters of an on-the-fly remote, separated by ','; values may be quoted.
  for (std::size_t at = out.find('='); at != std::string::npos; at = out.find('=', at + 1)) {
    std::size_t start = at;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(out[start - 1])) || out[start - 1] == '_')) --start;
    std::string name = out.substr(start, at - start);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool secret = std::any_of(std::begin(kSecretWords), std::end(kSecretWords),
                                    [&](std::string_view word) { return name.find(word) != std::string::npos; });
    if (!secret || name.empty()) continue;
    std::size_t start_of_value = at + 1;
    std::size_t end = start_of_value;
    if (end < out.size() && (out[end] == '\'' || out[end] == '"')) {
      ++start_of_value;  // the quotes stay
      const std::size_t close = out.find(out[end], start_of_value);
      end = close == std::string::npos ? out.size() : close;
    } else {
      while (end < out.size() && out[end] != ',' && out[end] != ':') ++end;
    }
    out.replace(start_of_value, end - start_of_value, "***");
  }
  // "scheme://user:password@host" in a URL.
  for (std::size_t scheme = out.find("://"); scheme != std::string::npos; scheme = out.find("://", scheme + 3)) {
    const std::size_t host_end = out.find_first_of("/'\",", scheme + 3);
    const std::size_t at = out.rfind('@', host_end == std::string::npos ? out.size() : host_end);
    if (at == std::string::npos || at < scheme + 3) continue;
    const std::size_t colon = out.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
  }
  return out;
}

Result<void> upload_node(const std::filesystem::path& root, const std::string& remote,
                         const std::filesystem::path& rclone, bool dry_run,
                         const std::vector<std::string>& public_keys) {
  if (channels_of(root).empty()) return fail(fmt::format("{} holds no channel feeds", platform::path_text(root)));
  // No command changes the node while it is sent: the remote never gets a feed that
  // names chunks the upload did not carry.
  UPD_TRY_ASSIGN(auto lock, lock_node(root));
  UPD_TRY_ASSIGN(const auto problems, verify_node(root, public_keys));
  if (!problems.empty())
    return fail(fmt::format("upload: the node has {} problems; nothing was sent:\n{}", problems.size(),
                            fmt::join(problems, "\n")));
  const auto run = [&](const UploadPhase& phase, const std::vector<std::string>& args) -> Result<int> {
    auto ran = platform::run_supervised(rclone, args);
    if (!ran) return fail_with_context(fmt::format("run {}", platform::path_text(rclone)), ran.error());
    if (ran->stop_signal != 0) return fail(fmt::format("upload phase {}: stopped by signal {}", phase.name, ran->stop_signal));
    return ran->exit_code;
  };
  for (const auto& phase : upload_phases(root, remote, dry_run)) {
    platform::write_stdout(fmt::format("upload: {} ...\n", phase.name));
    UPD_TRY_ASSIGN(const int copied, run(phase, phase.arguments));
    if (copied != 0) return fail(fmt::format("upload phase {}: rclone exited with {}", phase.name, copied));
    if (dry_run) continue;
    UPD_TRY_ASSIGN(const int checked, run(phase, phase.check));
    if (checked != 0)
      return fail(fmt::format("upload phase {}: the remote differs from the node after the copy (rclone check "
                              "exited with {})",
                              phase.name, checked));
  }
  return {};
}

}  // namespace upd::publisher
