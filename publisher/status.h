// What the hosting serves against what the node folder holds, read through rclone
// without changing either:
//
//   - per channel and platform: the latest build and the expiry of the local feed and
//     of the live one (the remote's, with whether its signature verifies with the
//     node's keys and whether its bytes are the local feed's);
//   - the files clients read (upload's files: feeds, manifests, notes and their
//     signatures, chunks, patches) that the remote lacks ("missing"), holds beyond
//     the node ("extra") or holds with other bytes ("differ"): documents are compared
//     by their bytes, chunks and patches (named by their content) by their size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/json_writer.h"
#include "platform/result.h"

namespace upd::publisher {

struct FeedState {
  std::optional<std::uint64_t> latest;  // nothing: no latest build (or no feed)
  std::optional<std::string> expires;
};

struct FileDifferences {
  std::vector<std::string> missing;  // paths below the node, as '/'-separated text
  std::vector<std::string> extra;
  std::vector<std::string> differ;

  bool empty() const { return missing.empty() && extra.empty() && differ.empty(); }
};

struct ChannelStatus {
  std::string channel;
  std::string platform;
  std::optional<FeedState> local;  // nothing: no such feed in the node
  std::optional<FeedState> live;   // nothing: no such feed on the remote
  bool live_signature_ok = false;  // the live feed verifies with the node's keys
  bool live_is_local = false;      // the live feed has the local feed's bytes
  FileDifferences files;           // of the channel's folder

  bool in_sync() const { return live_is_local && files.empty(); }
};

struct NodeStatus {
  std::vector<ChannelStatus> channels;  // every channel and platform of the node or the remote, sorted
  FileDifferences shared;               // chunks/ and patches/

  bool in_sync() const;
};

// Compares the node at `root` with `remote` through the rclone program at `rclone`
// (two `rclone check` runs and one `rclone copy` of the remote's feeds into a private
// temporary folder, which is removed). `public_keys` are the keys a live feed must
// verify with. A remote that does not exist yet is an empty one. Errors: "{root}
// holds no channel feeds", "status: rclone check exited with {} without a list of
// differences (is the remote reachable?)", "status: rclone copy of the live feeds
// exited with {}", "run {rclone}: {system text}".
[[nodiscard]] Result<NodeStatus> remote_status(const std::filesystem::path& root, const std::string& remote,
                                               const std::filesystem::path& rclone,
                                               const std::vector<std::string>& public_keys);

// The status as text: a line per channel and platform, then a line per file that
// differs, then a closing line "in sync" or "the remote differs from the node".
std::string status_text(const NodeStatus& status);

// The status as one JSON document (status --json, see DEPLOY.md).
[[nodiscard]] Result<std::string> status_json(const NodeStatus& status, const std::string& printable_remote);

}  // namespace upd::publisher
