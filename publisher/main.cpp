// quolatalk-publish: makes signed releases for the update nodes, manages what they
// offer, uploads them, and serves a node folder for local testing.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/console.h"
#include "publisher/commands.h"

namespace {

using upd::publisher::Command;

const Command* find_command(std::string_view name) {
  for (const Command& command : upd::publisher::commands())
    if (command.spec.name == name) return &command;
  return nullptr;
}

std::string overview() {
  std::string text = "usage: quolatalk-publish COMMAND [options]   (COMMAND --help explains its options)\n\n";
  for (const Command& command : upd::publisher::commands()) text += upd::publisher::command_help(command.spec) + "\n";
  return text;
}

struct CommandLine {
  std::string positional;
  upd::format::ParsedArgs options;
};

// The command's positional argument and options. Its errors are mistakes in the
// command line, which the command's --help explains.
upd::Result<CommandLine> parse(const Command& command, std::vector<std::string> rest) {
  CommandLine line;
  if (!command.spec.positional.empty()) {
    if (rest.empty() || rest.front().starts_with("--"))
      return upd::fail(fmt::format("{}: missing {}", command.spec.name, command.spec.positional));
    line.positional = rest.front();
    rest.erase(rest.begin());
  }
  UPD_TRY_ASSIGN(line.options, upd::publisher::parse_options(command.spec, rest));
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  upd::platform::ignore_broken_pipes();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    upd::platform::write_stderr("error: missing command\nhint: run 'quolatalk-publish --help' for the commands\n");
    return 1;
  }
  if (args.front() == "--version") {
    upd::platform::write_stdout(fmt::format("quolatalk-publish {}\n", UPD_PUBLISH_VERSION));
    return 0;
  }
  if (args.front() == "--help" || args.front() == "help") {
    upd::platform::write_stdout(overview());
    return 0;
  }
  const Command* command = find_command(args.front());
  if (command == nullptr) {
    upd::platform::write_stderr(fmt::format(
        "error: unknown command '{}'\nhint: run 'quolatalk-publish --help' for the commands\n", args.front()));
    return 1;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
    upd::platform::write_stdout(upd::publisher::command_help(command->spec));
    return 0;
  }
  auto line = parse(*command, std::move(rest));
  if (!line) {
    upd::platform::write_stderr(fmt::format("error: {}\nhint: run 'quolatalk-publish {} --help' for its options\n",
                                            line.error().message, command->spec.name));
    return 1;
  }
  auto outcome = command->run(line->options, line->positional);
  if (outcome) return *outcome;
  // An option's value that the command refuses is named first ("--build: invalid
  // number 'x'"); other errors are about the node or the inputs, not the options.
  const std::string& message = outcome.error().message;
  if (message.starts_with("--"))
    upd::platform::write_stderr(fmt::format("error: {}\nhint: run 'quolatalk-publish {} --help' for its options\n",
                                            message, command->spec.name));
  else
    upd::platform::write_stderr(fmt::format("error: {}\n", message));
  return 1;
}
