// Publishing one build of the application into a node folder:
//
//   <root>/chunks/<2 hex>/<hash>.zst                       every chunk, zstd-compressed, stored once
//   <root>/<channel>/manifest-<build>-<platform>.json(.sig)
//   <root>/<channel>/notes-<build>.json(.sig)                with release notes
//   <root>/<channel>/feed-<platform>.json(.sig)              latest build, updater version, history
//
// Files are cut with the same chunker as the updater, so the updater finds the
// chunks it already holds. Everything is written under a temporary name and renamed
// into place (chunks, then manifest and notes, then the feed), so a node serving the
// folder never serves half a document or announces a build whose files are missing.
// A document whose bytes are already on the node is not rewritten: publishing the
// same input again changes nothing.
//
// The manifest names its channel, and the feed's latest entry carries the BLAKE3 of
// the manifest document's bytes, which binds the two together. With
// `expires_in_days` the feed carries an expiry that many days after publishing;
// without it the new feed has none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace upd::publisher {

struct ReleaseOptions {
  std::string private_key_pem;           // Ed25519, PKCS#8 PEM
  std::filesystem::path root;            // node folder
  std::string channel;
  std::string platform = "win32-x64";
  std::uint64_t build = 0;
  std::string version;
  std::filesystem::path tree;            // the application's files
  std::string prefix;
  std::string electron;
  std::optional<std::string> created;    // default: kept from an earlier publish of this build, else now
  bool critical = false;
  std::optional<std::string> updater_version;  // default: kept from the current feed
  std::optional<std::filesystem::path> notes;  // release-notes document (summary/notes in en and ru)
  int level = 19;                        // zstd level of new chunk files
  bool force = false;                    // allow a build that is not newer than the latest
  std::optional<std::uint32_t> expires_in_days;  // the feed expires this many days after publishing
};

struct ReleaseSummary {
  std::size_t files = 0;
  std::size_t chunks = 0;         // distinct chunks of the build
  std::size_t new_chunks = 0;     // chunk files this run wrote
  std::uint64_t install_size = 0;
  std::uint64_t download_size = 0;  // compressed bytes of the build's distinct chunks
  std::string manifest_name;
};

// Publishes the build. Nothing is written before every input has been read and
// checked; errors: "--channel/--platform must not be empty", "--{} '{}' is not a plain
// name (...)", "--updater-version '{}' is not a version (...)", "read tree {}: {}",
// "read tree {}: bad path '{}': {}", "build {} is not newer than the latest build {}
// of {} (use --force)", "read feed {}: {}", "notes {}: {}", and those of the format library.
// Channel and platform must be plain names (letters, digits, '-', '_', '.'), the
// updater version three dot-separated decimal numbers.
[[nodiscard]] Result<ReleaseSummary> publish_release(const ReleaseOptions& options);

}  // namespace upd::publisher
