// Whether a display server is there, as the window's start asks before the toolkit
// tries (and, failing, aborts): real sockets standing in for the servers.
#include "platform/display.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

// A listening Unix socket at `path` (a file path), closed at the end.
class SocketServer {
 public:
  explicit SocketServer(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  ~SocketServer() { ::close(fd_); }

 private:
  int fd_;
};

TEST(DisplayReachable, OnlyAServerThatAcceptsCounts) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", std::nullopt);
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_FALSE(display_reachable()) << "nothing named";

  env.set("DISPLAY", "");
  EXPECT_FALSE(display_reachable()) << "an empty name";
  env.set("DISPLAY", ":7391");
  EXPECT_FALSE(display_reachable()) << "a display nobody serves";
  env.set("DISPLAY", "localhost:7391.0");
  EXPECT_FALSE(display_reachable()) << "a TCP display nobody serves";

  env.set("DISPLAY", std::nullopt);
  env.set("WAYLAND_DISPLAY", "wayland-test");
  EXPECT_FALSE(display_reachable()) << "a compositor socket that is not there";
  {
    SocketServer compositor(dir.path() / "wayland-test");
    EXPECT_TRUE(display_reachable()) << "a compositor in the runtime folder";
    env.set("WAYLAND_DISPLAY", (dir.path() / "wayland-test").string());
    EXPECT_TRUE(display_reachable()) << "a compositor named by its path";
  }
  EXPECT_FALSE(display_reachable()) << "the compositor has gone";

  env.set("WAYLAND_DISPLAY", std::nullopt);
  env.set("DISPLAY", "some/unusual:form");
  EXPECT_TRUE(display_reachable()) << "a form this does not know is left to the toolkit";
}

}  // namespace
}  // namespace upd::platform
