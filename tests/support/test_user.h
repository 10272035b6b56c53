// An ordinary (non-root) user for tests that need one: the tests run as root, where
// every folder is writable and nothing needs elevation. The user is made once with
// useradd (no home, no login shell) and kept for later runs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace upd::test {

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

// The user, or nothing with `why` set when none can be had (not running as root,
// useradd missing or failing).
std::optional<TestUser> ordinary_user(std::string* why);

// Runs `body` in a forked child that has become `user` and returns what body
// returned (or -1 when the child died or could not become the user).
int run_as(const TestUser& user, const std::function<int()>& body);

}  // namespace upd::test
