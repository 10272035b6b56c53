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
// deletes on the remote; prune the node and sync the remote on purpose for that),
// followed by `rclone check --one-way` of the same files: the phase fails unless
// the remote then holds every file of the phase as the node does. Documents and
// signatures are copied whatever their size and time say (--ignore-times): a
// signature is always 88 bytes, and remotes that keep no file times (WebDAV) would
// otherwise skip a changed one; they are checked by their bytes (--download). Chunks
// and patches are named by their content, so their size is checked.
//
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
  std::string name;                    // "chunks", "manifests", "feeds"
  std::vector<std::string> arguments;  // rclone's copy
  std::vector<std::string> check;      // rclone's check of the same files
};

// The three phases for copying `root` to `remote`, in order.
std::vector<UploadPhase> upload_phases(const std::filesystem::path& root, const std::string& remote,
                                       bool dry_run);

// The rclone program on PATH ("/usr/bin/rclone" when PATH names none).
std::filesystem::path find_rclone();

// `remote` as it may be printed: the values of connection parameters that carry
// secrets (pass, password, secret, key, token, ...) and the password of a URL's user
// are replaced by "***".
std::string printable_remote(std::string_view remote);

// Uploads the node: holds the node's lock throughout (no command changes it under
// the upload), verifies it with `public_keys` before anything is sent ("upload: the
// node has {n} problems; nothing was sent:" and the problems, one per line), then runs
// the phases with the rclone program at `rclone`, stopping at the first that fails:
// "upload phase {name}: rclone exited with {code}", "upload phase {name}: the remote
// differs from the node after the copy (rclone check exited with {code})", or, when
// this process is asked to stop, "upload phase {name}: stopped by signal {n}" (the
// running rclone is stopped first). Later phases do not run, so the remote's feeds
// still name only content that is there. Errors too when `root` is not a node folder
// ("{root} holds no channel feeds"). A dry run lets rclone list what it would copy
// and checks nothing.
[[nodiscard]] Result<void> upload_node(const std::filesystem::path& root, const std::string& remote,
                                       const std::filesystem::path& rclone, bool dry_run,
                                       const std::vector<std::string>& public_keys);

}  // namespace upd::publisher
