// Copying a node folder to real hosting with rclone, in an order that never lets a
// client see a document naming content that is not there yet:
//
//   1. chunks/ and patches/      content-addressed, never change once written:
//                                "Cache-Control: public, max-age=31536000, immutable"
//   2. manifests and notes       named by build number: "Cache-Control: public, max-age=300"
//      (with their .sig files)   (re-signed on key rotation, so not immutable)
//   3. feeds (with .sig files)   change at every release: "Cache-Control: public, max-age=60"
//
// Each phase is one `rclone copy` that only adds and replaces files (it never
// deletes on the remote; prune the node and sync the remote on purpose for that).
// The cache header is passed with --header-upload, which rclone applies on the
// backends that store headers (S3, GCS, Azure Blob, Swift); a CDN in front of other
// backends needs the same rules in its own configuration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace upd::publisher {

struct UploadPhase {
  std::string name;                   // "chunks", "manifests", "feeds"
  std::vector<std::string> arguments;  // rclone's arguments
};

// The three rclone runs for copying `root` to `remote`, in order.
std::vector<UploadPhase> upload_phases(const std::filesystem::path& root, const std::string& remote,
                                       bool dry_run);

// The rclone program on PATH ("/usr/bin/rclone" when PATH names none).
std::filesystem::path find_rclone();

// Runs the phases with the rclone program at `rclone`, stopping at the first that
// fails: "upload phase {name}: rclone exited with {code}" (later phases do not run,
// so the remote's feeds still name only content that is there). Errors too when
// `root` is not a node folder ("{root} holds no channel feeds").
[[nodiscard]] Result<void> upload_node(const std::filesystem::path& root, const std::string& remote,
                                       const std::filesystem::path& rclone, bool dry_run);

}  // namespace upd::publisher
