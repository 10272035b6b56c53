// Finding the installation to work on, and the guard against a developer's source
// tree (a folder whose .gitignore carries kSourceTreeMarker), which must never be
// installed into or updated.
//
// A folder counts as an installation when an entry named kAppExeName exists in it.
// Candidates, in order, when no --target is given:
//   1. the configuration's install_dir
//   2. the registry value HKCU\Software\quolaTalk\InstallDir (REG_SZ or
//      REG_EXPAND_SZ taken literally; trailing NULs dropped; empty ignored)
//   3. <LOCALAPPDATA>/Programs/quolaTalk
//   4. <ProgramFiles>/quolaTalk
// A candidate that is no installation, or is a source tree, is skipped silently.
//
// Thread-safety: none of these keep state; they read the file system, the registry
// and the environment as they are at the time of the call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "updater/base/config.h"

namespace upd::engine {

inline constexpr const char* kAppExeName = "quolatalk.exe";
inline constexpr std::string_view kSourceTreeMarker = "_is_development_1e71af22_507d_";

// True when <dir>/.gitignore reads as UTF-8 and contains the marker. Every failure
// (no file, unreadable, not UTF-8) gives false.
bool is_source_tree(const std::filesystem::path& dir);

// `dir` when it holds kAppExeName and is no source tree; otherwise nothing.
std::optional<std::filesystem::path> is_install_candidate(const std::filesystem::path& dir);

// With `target`: that folder, or "--target: empty path", or "{target} is the
// quolaTalk source tree — installing/updating here is forbidden", or "--target
// {target} is not a quolaTalk install (no quolatalk.exe)" (the text as given);
// nothing else is consulted. Without: the first accepted candidate above, or
// "quolaTalk install not found (config, registry, default paths); pass --target
// <dir>". A relative folder is returned made absolute against the current folder.
[[nodiscard]] Result<std::filesystem::path> find_install(const Config& config,
                                                         const std::optional<std::string>& target);

// The folder of the running executable when it holds kAppExeName (an updater inside
// an installation manages that installation; no source-tree test), else
// find_install with its error turned into nothing.
std::optional<std::filesystem::path> locate_install(const Config& config,
                                                    const std::optional<std::string>& target);

// Where a fresh install proposes to go: <LOCALAPPDATA>/Programs/quolaTalk, else the
// folder of the running executable, else the relative path "quolaTalk".
std::filesystem::path default_install_dir();

}  // namespace upd::engine
