#include <csignal>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "platform/console.h"
#include "publisher/commands.h"
#include "publisher/node_server.h"

namespace upd::publisher {

Result<int> run_serve(const format::ParsedArgs& args, const std::string&) {
  UPD_TRY_ASSIGN(std::string root, args.require("root"));
  if (!std::filesystem::is_directory(root)) return fail(fmt::format("serve: {} is not a directory", root));
  const std::string host = args.get("bind").value_or("127.0.0.1");
  UPD_TRY_ASSIGN(auto port, args.parse_u32_option("port"));
  if (port && *port > std::numeric_limits<std::uint16_t>::max())
    return fail(fmt::format("--port: invalid number '{}'", *port));

  // Stop cleanly on Ctrl+C or SIGTERM: block them here and wait for one on this thread
  // (the server's threads inherit the mask and never see them).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  NodeServer server(root);
  UPD_TRY(server.start(host, static_cast<std::uint16_t>(port.value_or(0))));
  platform::write_stdout(server.base_url() + "\n");
  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}

}  // namespace upd::publisher
