// quolatalk-publish: makes signed releases for the update nodes and serves a node
// folder for local testing.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "format/args.h"
#include "platform/console.h"
#include "publisher/commands.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  quolatalk-publish keygen --out FILE\n"
    "  quolatalk-publish release --key FILE --root NODE_DIR --channel C --build N --version V --from TREE\n"
    "                            [--platform win32-x64] [--prefix T] [--electron T] [--created T] [--critical]\n"
    "                            [--updater-version V] [--notes NOTES.json] [--level L] [--force]\n"
    "                            [--expires-in DAYS]\n"
    "  quolatalk-publish chunks FILE\n"
    "  quolatalk-publish serve --root NODE_DIR [--bind 127.0.0.1] [--port N]\n";

constexpr std::array<std::string_view, 2> kFlags = {"critical", "force"};

upd::Result<int> run(const std::vector<std::string>& args) {
  if (args.empty()) return upd::fail("missing command");
  const std::string& command = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::string file;
  if (command == "chunks") {
    if (rest.empty() || rest.front().starts_with("--")) return upd::fail("chunks: missing FILE");
    file = rest.front();
    rest.erase(rest.begin());
  }
  UPD_TRY_ASSIGN(auto parsed, upd::format::parse_args(rest, kFlags));
  if (command == "keygen") return upd::publisher::run_keygen(parsed);
  if (command == "release") return upd::publisher::run_release(parsed);
  if (command == "chunks") return upd::publisher::run_chunks(parsed, file);
  if (command == "serve") return upd::publisher::run_serve(parsed);
  return upd::fail(fmt::format("unknown command '{}'", command));
}

}  // namespace

int main(int argc, char** argv) {
  upd::platform::ignore_broken_pipes();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args.front() == "--help" || args.front() == "help")) {
    upd::platform::write_stdout(kUsage);
    return 0;
  }
  auto outcome = run(args);
  if (outcome) return *outcome;
  upd::platform::write_stderr(fmt::format("error: {}\n{}", outcome.error().message, kUsage));
  return 1;
}
