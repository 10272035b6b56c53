// Verification of an installation against a manifest, file by file and byte by byte,
// and its repair through the normal update stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/records.h"
#include "platform/result.h"
#include "updater/net/nodes.h"
#include "updater/pipeline/plan.h"

namespace upd::engine {

// Files are hashed on every core, with one worker for each this many bytes at most.
inline constexpr std::uint64_t kBytesPerVerifyWorker = 4'194'304;

struct VerifyFindings {
  std::vector<std::string> missing;  // listed, not on disk (manifest order)
  std::vector<std::string> corrupt;  // on disk with another length or hash (manifest order)
  std::vector<std::string> extra;    // on disk, not listed (ascending byte order)

  std::size_t total() const { return missing.size() + corrupt.size() + extra.size(); }
};

// Compares every regular file below `install_dir` (the work directory ".quola-update"
// left out) with `reference`. Only reads. Links, pipes and other entries that are
// neither files nor folders are never followed or opened: one at a listed path is
// corrupt, any other is extra, so repair replaces or removes it as an entry, exactly
// as an update does. A file on disk whose path differs from a
// listed path only in letter case is not extra: on Windows it is that listed file, and
// repair must never delete it.
// The listed files are hashed on every core; the findings keep the manifest's order.
// Errors: "read dir {}: {}", "read dir entry in {}: {}", "non-utf8 path {}", and
// "open {}: {}" and "read {}: {}" (full path, system text) for a listed file that
// cannot be read, which ends the pass (the earliest such file in the manifest's order
// when several cannot be read).
[[nodiscard]] Result<VerifyFindings> find_problems(const format::Manifest& reference,
                                                   const std::filesystem::path& install_dir);

// The verification pass and, unless `dry_run`, the repair: reports Preparing, logs
// "verify: missing|corrupt|extra {}" per finding, then either "verify: OK, {} files
// match manifest build {}" (returns 0), "verify: {} problem(s) (dry-run, not fixing)"
// (returns 12), or repairs: every file on disk is planned against `reference` without
// trusting an installed manifest, the missing chunks are downloaded from `nodes`, the
// broken and missing files assembled and moved in, the extra files moved out, and
// `reference` becomes installed.json (returns 0 after "verify: repair complete").
// Runs on the calling thread (hashing and download workers aside). Errors: those of find_problems
// and of the update stages; a failed apply rolls itself back. `on_findings`, when
// given, hears of what the verification pass found, before any repair.
[[nodiscard]] Result<int> verify_installation(const format::Manifest& reference,
                                              const std::filesystem::path& install_dir, NodeSet& nodes, bool dry_run,
                                              const DownloadOptions& download,
                                              const std::function<void(UpdateStage)>& on_stage,
                                              const std::function<void(const VerifyFindings&)>& on_findings = {});

// The reference for a window that has no installed state to verify against: the
// manifest of the channel's latest build. Errors: "no releases to verify against" for
// an absent feed or one without a latest build, and those of fetch_feed/fetch_manifest.
[[nodiscard]] Result<format::Manifest> latest_reference_manifest(NodeSet& nodes, std::string_view channel,
                                                                 std::string_view platform,
                                                                 const std::vector<std::string>& keys);

}  // namespace upd::engine
