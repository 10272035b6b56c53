/*
 * Reads and writes installed.json in the installation's work directory. Reading turns every
 * failure into nothing. The writers share installed_text, so the same bytes are written whether
 * the record is written at once or staged and committed later.
 */
#include "updater/install/installed_state.h"

#include <string>
#include <utility>

#include "format/atomic_write.h"
#include "format/manifest.h"
#include "platform/files.h"
#include "updater/base/locations.h"

namespace upd::engine {

std::optional<format::Manifest> read_installed_state(const std::filesystem::path& install_dir) {
  // A link is not followed and a pipe is not waited on: either is no installed state.
  std::string text;
  if (!platform::read_file_into(installed_state_path(install_dir), text)) return std::nullopt;
  auto manifest = format::manifest_from_json(text);
  // A manifest that parses but fails validation is treated like a missing file, so a damaged
  // record reads as nothing installed.
  if (!manifest || !manifest->validate()) return std::nullopt;
  return std::move(*manifest);
}

namespace {

Result<std::string> installed_text(const format::Manifest& manifest) {
  auto text = manifest.to_json_pretty();
  // The serializer's error is kept, with "serialize installed.json" put before it.
  if (!text) return fail_with_context("serialize installed.json", text.error());
  return std::move(*text);
}

}  // namespace

Result<void> write_installed_state(const std::filesystem::path& install_dir, const format::Manifest& manifest) {
  UPD_TRY_ASSIGN(const auto text, installed_text(manifest));
  return format::write_atomic(installed_state_path(install_dir), text);
}

Result<void> stage_installed_state(const std::filesystem::path& install_dir, const format::Manifest& manifest) {
  UPD_TRY_ASSIGN(const auto text, installed_text(manifest));
  return format::stage_atomic(installed_state_path(install_dir), text);
}

// This takes only the folder, so it depends on an earlier stage_installed_state for the same
// folder; called alone, it has nothing of this run's to commit.
Result<void> commit_installed_state(const std::filesystem::path& install_dir) {
  return format::commit_atomic(installed_state_path(install_dir));
}

}  // namespace upd::engine
