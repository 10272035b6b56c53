/*
 * Finds or creates one fixed system user and runs code as that user in a forked child.
 * ordinary_user needs root: it looks the user up, and otherwise runs useradd and looks again.
 * run_as forks, switches the child's groups and ids, and reports the child's exit code.
 */
#include "tests/support/test_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/run_program.h"

namespace upd::test {
namespace {

constexpr const char* kUserName = "upd-test-user";

std::optional<TestUser> look_up() {
  passwd* entry = ::getpwnam(kUserName);
  if (entry == nullptr) return std::nullopt;
  return TestUser{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir};
}

}  // namespace

std::optional<TestUser> ordinary_user(std::string* why) {
  if (::geteuid() != 0) {
    *why = "the tests do not run as root, so no other user can be made or become";
    return std::nullopt;
  }
  if (auto user = look_up()) return user;
  const std::filesystem::path useradd = "/usr/sbin/useradd";
  if (!std::filesystem::exists(useradd)) {
    *why = "useradd is not installed";
    return std::nullopt;
  }
  // The result is used only for its error text; the lookup below decides.
  const auto run = run_program(useradd, {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                                         "/usr/sbin/nologin", kUserName});
  // A test running at the same time may have made it first.
  if (auto user = look_up()) return user;
  *why = "useradd failed: " + run.err;
  return std::nullopt;
}

int run_as(const TestUser& user, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Groups are set before setuid, which removes the right to change them; 255 marks a failed
    // switch, and _exit skips exit handlers inherited from the parent.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(255);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A body that returns 255 also yields -1.
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

}  // namespace upd::test
