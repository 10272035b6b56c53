// A second copy calls the open window forward: real listeners and requests in this
// process, under names of the test's own.
#include "platform/window_activation.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace upd::platform {
namespace {

std::string test_name(const char* what) {
  return fmt::format("upd-test-activation-{}-{}", what,
                     std::chrono::steady_clock::now().time_since_epoch().count());
}

TEST(WindowActivation, ARequestReachesTheListeningWindowOnlyWhileItListens) {
  const std::string name = test_name("one");
  EXPECT_FALSE(request_activation(name)) << "nobody listens yet";

  std::atomic<int> heard{0};
  auto listening = listen_for_activation(name, 0, [&] { ++heard; });
  ASSERT_TRUE(listening) << listening.error().message;
  EXPECT_TRUE(request_activation(name));
  EXPECT_TRUE(request_activation(name));
  EXPECT_EQ(heard.load(), 2);
  EXPECT_FALSE(request_activation(name + "-other")) << "another name is another window";

  // One window per name: a second listener is refused while the first listens.
  auto second = listen_for_activation(name, 0, [] {});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find("listen on " + name), std::string::npos) << second.error().message;

  listening->reset();
  EXPECT_FALSE(request_activation(name)) << "the window has gone";
  EXPECT_EQ(heard.load(), 2);
}

// A listener that takes its time to pass the request on still answers; a request
// waits for the answer, not longer.
TEST(WindowActivation, RequestWaitsForTheAnswer) {
  const std::string name = test_name("slow");
  auto listening = listen_for_activation(name, 0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  ASSERT_TRUE(listening) << listening.error().message;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(request_activation(name));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

// In a private runtime folder the window listens on a socket file there: one left
// by a window that crashed is replaced, anything else in its place is not, and the
// file goes with the listener.
TEST(WindowActivation, SocketFileInThePrivateRuntimeFolder) {
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  const std::string name = test_name("file");
  const std::filesystem::path file = dir.path() / (name + ".sock");
  {
    // A crashed window's socket: bound, then its process gone.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  {
    auto listening = listen_for_activation(name, 0, [] {});
    ASSERT_TRUE(listening) << listening.error().message;
    EXPECT_TRUE(std::filesystem::is_socket(file));
    EXPECT_TRUE(request_activation(name));
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  test::write_text(file, "not a socket");
  EXPECT_FALSE(listen_for_activation(name, 0, [] {}));
  EXPECT_EQ(test::read_text(file), "not a socket");
}

}  // namespace
}  // namespace upd::platform
