/*
 * Compares a node folder with a remote through rclone and reports the result as text or JSON.
 * remote_status works in a private temporary folder that is removed however it returns. It runs
 * rclone check twice, on chunks and patches by size and on the signed documents by their
 * downloaded bytes, grouping each listed difference by its top folder. It then copies the remote's
 * feeds to read what they offer and verify their signatures. Each channel and platform with a feed
 * on either side yields one ChannelStatus, and status_text and status_json render the same
 * NodeStatus.
 */
#include "publisher/status.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "format/feed.h"
#include "format/node_files.h"
#include "format/signature.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "publisher/node.h"

namespace upd::publisher {
namespace {

using platform::path_text;

// rclone runs as long as a large node's listing takes; its own output is not ours
// (a --json run prints one document), so it is captured and dropped.
constexpr auto kRcloneTimeout = std::chrono::hours(2);
// How often the running rclone is polled for its end.
constexpr auto kRclonePoll = std::chrono::milliseconds(20);

// Returns rclone's exit code rather than judging it, since each caller accepts different codes.
Result<int> run_rclone(const std::filesystem::path& rclone, const std::vector<std::string>& args) {
  auto ran = platform::run_captured(rclone, args, kRcloneTimeout, kRclonePoll);
  if (!ran) return fail_with_context(fmt::format("run {}", path_text(rclone)), ran.error());
  if (ran->timed_out) return fail(fmt::format("status: rclone {} did not end within two hours", args.front()));
  return ran->exit_code;
}

// Example: {"/a", "/b"} gives "--include", "/a", "--include", "/b".
std::vector<std::string> filters(std::initializer_list<const char*> patterns) {
  std::vector<std::string> out;
  for (const char* pattern : patterns) {
    out.push_back("--include");
    out.push_back(pattern);
  }
  return out;
}

// rclone check's --combined list: "= path" the same, "+ path" only in the node
// (missing on the remote), "- path" only on the remote (extra), "* path" differs,
// "! path" could not be compared. Exit code 1 means differences were found.
Result<void> compare(const std::filesystem::path& rclone, const std::filesystem::path& root, const std::string& remote,
                     const std::filesystem::path& list, std::vector<std::string> how,
                     std::map<std::string, FileDifferences>& by_folder) {
  std::vector<std::string> args = {"check", root.string(), remote, "--fast-list", "--combined", list.string()};
  args.insert(args.end(), how.begin(), how.end());
  UPD_TRY_ASSIGN(const int code, run_rclone(rclone, args));
  auto text = platform::read_file(list);
  const auto unreadable = [&] {
    return fail(fmt::format("status: rclone check exited with {} without a list of differences (is the remote "
                            "reachable?)",
                            code));
  };
  // Exit codes other than 0 (no differences) and 1 (differences) mean rclone itself failed, so no
  // list is trusted.
  if (code != 0 && code != 1) return unreadable();
  if (!text) return unreadable();
  bool listed_difference = false;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    // A list line needs a marker, a space and at least one character of path; anything else is
    // skipped.
    if (line.size() < 3 || line[1] != ' ') continue;
    const std::string path = line.substr(2);
    // Chunks and patches are shared by every channel; documents sit in their channel's folder.
    const std::string folder = path.starts_with("chunks/") || path.starts_with("patches/")
                                   ? std::string()
                                   : path.substr(0, path.find('/'));
    switch (line[0]) {
      case '+':
        by_folder[folder].missing.push_back(path);
        break;
      case '-':
        by_folder[folder].extra.push_back(path);
        break;
      case '*':
        by_folder[folder].differ.push_back(path);
        break;
      case '!':
        // One uncomparable file fails the whole status rather than leaving it out of the counts.
        return fail(fmt::format("status: rclone could not compare {}", path));
      default:
        continue;
    }
    listed_difference = true;
  }
  // Exit code 1 with nothing listed means the list does not match what rclone found, so it is not
  // trusted.
  if (code == 1 && !listed_difference) return unreadable();
  return {};
}

// Returns no state when the feed file cannot be read; a feed that does not parse still yields a
// state, with no latest build and no expiry. `bytes`, when given, receives the raw text for byte
// comparison and signature checks.
std::optional<FeedState> feed_state(const std::filesystem::path& folder, const std::string& channel,
                                    const std::string& platform, std::string* bytes) {
  auto text = platform::read_file(folder / channel / feed_name(platform));
  if (!text) return std::nullopt;
  if (bytes != nullptr) *bytes = *text;
  FeedState state;
  if (auto feed = format::feed_from_json(*text)) {
    if (feed->latest) state.latest = feed->latest->build;
    state.expires = feed->expires;
  }
  return state;
}

// The channel folders below `folder` and the platforms they hold feeds for.
void add_feeds(const std::filesystem::path& folder, std::map<std::pair<std::string, std::string>, bool>& feeds) {
  // Iteration errors are ignored, so a folder that does not exist (the live copy of a remote that
  // had no feeds) adds nothing.
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator(folder, ec)) {
    if (!dir.is_directory(ec)) continue;
    for (const auto& file : std::filesystem::directory_iterator(dir.path(), ec)) {
      const std::string name = file.path().filename().string();
      // The length test keeps the platform non-empty: "feed-" and ".json" take ten characters, so
      // "feed-win32-x64.json" (19) yields substr(5, 9), "win32-x64".
      if (name.starts_with("feed-") && name.ends_with(".json") && name.size() > 10)
        feeds[{dir.path().filename().string(), name.substr(5, name.size() - 10)}] = true;
    }
  }
}

void write_paths(format::JsonWriter& w, std::string_view key, const std::vector<std::string>& paths) {
  w.key(key);
  w.begin_array();
  for (const auto& path : paths) w.text(path);
  w.end_array();
}

void write_differences(format::JsonWriter& w, const FileDifferences& files) {
  write_paths(w, "missing", files.missing);
  write_paths(w, "extra", files.extra);
  write_paths(w, "differ", files.differ);
}

void write_feed_state(format::JsonWriter& w, std::string_view key, const std::optional<FeedState>& state) {
  w.key(key);
  if (!state) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("latest");
  w.number_or_null(state->latest);
  w.key("expires");
  w.text_or_null(state->expires);
  w.end_object();
}

std::string feed_text(const std::optional<FeedState>& state) {
  if (!state) return "no feed";
  std::string text = state->latest ? fmt::format("latest {}", *state->latest) : std::string("no latest build");
  if (state->expires) text += fmt::format(", expires {}", *state->expires);
  return text;
}

}  // namespace

// In sync only when no chunk or patch differs and every channel reports itself in sync.
bool NodeStatus::in_sync() const {
  return shared.empty() && std::all_of(channels.begin(), channels.end(), [](const auto& c) { return c.in_sync(); });
}

Result<NodeStatus> remote_status(const std::filesystem::path& root, const std::string& remote,
                                 const std::filesystem::path& rclone, const std::vector<std::string>& public_keys) {
  // A folder with no channel feeds is refused before any rclone run.
  if (channels_of(root).empty()) return fail(fmt::format("{} holds no channel feeds", path_text(root)));
  // The process id keeps concurrent status runs in separate folders; the helper creates it fresh
  // and private.
  const auto work = platform::temp_dir() / fmt::format("quolatalk-publish-status-{}", platform::current_process_id());
  UPD_TRY_CONTEXT(platform::create_fresh_private_dir(work), fmt::format("create {}", path_text(work)));
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { (void)platform::remove_tree(dir); }
  } cleanup{work};

  std::map<std::string, FileDifferences> by_folder;
  // Chunk and patch files are named by their hash, so equal names with equal sizes are taken as
  // equal files, which spares downloading them.
  UPD_TRY(compare(rclone, root, remote, work / "contents.txt",
                  [] {
                    auto how = filters({"/chunks/**", "/patches/**"});
                    how.push_back("--size-only");
                    return how;
                  }(),
                  by_folder));
  // Documents are downloaded and compared byte for byte, since two signed documents can differ
  // with the same size.
  UPD_TRY(compare(rclone, root, remote, work / "documents.txt",
                  [] {
                    auto how = filters({"/*/manifest-*.json", "/*/manifest-*.json.sig", "/*/notes-*.json",
                                        "/*/notes-*.json.sig", "/*/feed-*.json", "/*/feed-*.json.sig"});
                    how.push_back("--download");
                    return how;
                  }(),
                  by_folder));
  // The live feeds, to read what they offer; a remote that does not exist yet
  // (exit code 3, "directory not found") has none.
  const auto live = work / "live";
  std::vector<std::string> copy = {"copy", remote, live.string(), "--fast-list"};
  for (const auto& arg : filters({"/*/feed-*.json", "/*/feed-*.json.sig"})) copy.push_back(arg);
  UPD_TRY_ASSIGN(const int copied, run_rclone(rclone, copy));
  if (copied != 0 && copied != 3) return fail(fmt::format("status: rclone copy of the live feeds exited with {}", copied));

  std::map<std::pair<std::string, std::string>, bool> feeds;
  // Feeds from both sides are joined, so a feed found only locally or only on the remote still
  // gets a row.
  add_feeds(root, feeds);
  add_feeds(live, feeds);
  // rclone checks files in parallel, so its list comes in no fixed order.
  for (auto& [folder, files] : by_folder)
    for (auto* paths : {&files.missing, &files.extra, &files.differ}) std::sort(paths->begin(), paths->end());
  NodeStatus status;
  // An absent "" entry is created empty, so the shared group is always present.
  status.shared = std::move(by_folder[""]);
  // The map orders keys by channel, then platform, so each channel's platforms come together,
  // which the test below relies on.
  for (const auto& [key, unused] : feeds) {
    const auto& [channel, platform] = key;
    ChannelStatus c;
    c.channel = channel;
    c.platform = platform;
    std::string local_bytes, live_bytes;
    c.local = feed_state(root, channel, platform, &local_bytes);
    c.live = feed_state(live, channel, platform, &live_bytes);
    if (c.live) {
      auto signature = platform::read_file(live / channel / (feed_name(platform) + ".sig"));
      // A live feed counts as verified only if its signature file was copied and matches one of
      // the given public keys.
      c.live_signature_ok = signature && format::verify_signature(public_keys, live_bytes, *signature);
    }
    // Equal only when both feeds exist and their bytes match exactly.
    c.live_is_local = c.local && c.live && local_bytes == live_bytes;
    // Files of a channel count with its first platform only, so none is listed twice.
    if (status.channels.empty() || status.channels.back().channel != channel) c.files = std::move(by_folder[channel]);
    status.channels.push_back(std::move(c));
  }
  return status;
}

std::string status_text(const NodeStatus& status) {
  std::string out;
  const auto list_files = [&](const FileDifferences& files) {
    for (const auto& path : files.missing) out += fmt::format("  missing on the remote: {}\n", path);
    for (const auto& path : files.extra) out += fmt::format("  only on the remote: {}\n", path);
    for (const auto& path : files.differ) out += fmt::format("  differs on the remote: {}\n", path);
  };
  for (const auto& c : status.channels) {
    out += fmt::format("{} {}: local {}; live {}", c.channel, c.platform, feed_text(c.local), feed_text(c.live));
    // Marked only for a live feed that exists; a missing live feed has no signature to check.
    if (c.live && !c.live_signature_ok) out += " (its signature does not verify with the node's keys)";
    if (c.live_is_local)
      out += "; the live feed is the local one";
    else if (c.local && c.live)
      out += "; the live feed differs from the local one";
    out += fmt::format("; {} missing, {} extra, {} differing files\n", c.files.missing.size(), c.files.extra.size(),
                       c.files.differ.size());
    list_files(c.files);
  }
  out += fmt::format("chunks and patches: {} missing, {} extra, {} differing\n", status.shared.missing.size(),
                     status.shared.extra.size(), status.shared.differ.size());
  list_files(status.shared);
  // The verdict comes from in_sync, so a rejected live signature or a differing live feed appears
  // only in the lines above.
  out += status.in_sync() ? "in sync\n" : "the remote differs from the node\n";
  return out;
}

// `printable_remote` is written as given, so the caller chooses the form of the remote shown.
Result<std::string> status_json(const NodeStatus& status, const std::string& printable_remote) {
  format::JsonWriter w;
  w.begin_object();
  w.key("remote");
  w.text(printable_remote);
  w.key("in_sync");
  w.boolean(status.in_sync());
  w.key("channels");
  w.begin_array();
  for (const auto& c : status.channels) {
    w.begin_object();
    w.key("channel");
    w.text(c.channel);
    w.key("platform");
    w.text(c.platform);
    write_feed_state(w, "local", c.local);
    write_feed_state(w, "live", c.live);
    w.key("live_signature_ok");
    w.boolean(c.live_signature_ok);
    w.key("live_is_local");
    w.boolean(c.live_is_local);
    write_differences(w, c.files);
    w.end_object();
  }
  w.end_array();
  w.key("chunks_and_patches");
  w.begin_object();
  write_differences(w, status.shared);
  w.end_object();
  w.end_object();
  return w.finish();
}

}  // namespace upd::publisher
