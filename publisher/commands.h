// The subcommands of quolatalk-publish. Each takes its parsed options, prints its
// result to stdout and returns an exit code, or one error message.
#pragma once

#include "format/args.h"
#include "platform/result.h"

namespace upd::publisher {

[[nodiscard]] Result<int> run_keygen(const format::ParsedArgs& args);
[[nodiscard]] Result<int> run_release(const format::ParsedArgs& args);
[[nodiscard]] Result<int> run_chunks(const format::ParsedArgs& args, const std::string& file);
[[nodiscard]] Result<int> run_serve(const format::ParsedArgs& args);

}  // namespace upd::publisher
