// The command-line modes and what the entry hands each of them. Every procedure
// returns an exit code (exit_codes.h) or one error message for the entry to report.
#pragma once

#include <string_view>

#include "format/args.h"
#include "platform/result.h"

namespace upd::engine {

using format::ParsedArgs;

enum class Mode { Check, Apply, Verify };

// "Check", "Apply", "Verify": how a mode prints in the log.
std::string_view mode_name(Mode mode);

[[nodiscard]] Result<int> run_check_mode(const ParsedArgs& args);
[[nodiscard]] Result<int> run_apply_mode(const ParsedArgs& args);
[[nodiscard]] Result<int> run_verify_mode(const ParsedArgs& args);

}  // namespace upd::engine
